/*
 * Reads the text of the first element with a given tag, in an ixml document or below one element;
 * both paths hand the matching node list to one helper that frees it.
 */
#include "upnp/sample_util.h"

#include <cstdlib>
#include <cstring>

namespace {

char* first_item_text(IXML_NodeList* list) {
  if (list == nullptr) return nullptr;
  char* out = nullptr;
  IXML_Node* node = ixmlNodeList_item(list, 0);
  if (node != nullptr) {
    IXML_Node* text = ixmlNode_getFirstChild(node);
    const char* value = text != nullptr ? ixmlNode_getNodeValue(text) : nullptr;
    // An element with no child or no value gives "", so null only means no element matched.
    out = strdup(value != nullptr ? value : "");
  }
  ixmlNodeList_free(list);
  return out;
}

}  // namespace

char* SampleUtil_GetFirstDocumentItem(IXML_Document* doc, const char* item) {
  if (doc == nullptr || item == nullptr) return nullptr;
  return first_item_text(ixmlDocument_getElementsByTagName(doc, item));
}

char* SampleUtil_GetFirstElementItem(IXML_Element* element, const char* item) {
  if (element == nullptr || item == nullptr) return nullptr;
  return first_item_text(ixmlElement_getElementsByTagName(element, item));
}
