// Small readers over ixml documents shared by the device and its actions.
#pragma once

#include <ixml.h>

// Text of the first child of the first element named item anywhere in doc, as
// a new string the caller frees with free(): "" when the element is empty, null
// when there is no such element (or doc is null).
char* SampleUtil_GetFirstDocumentItem(IXML_Document* doc, const char* item);
// The same, searched below element.
char* SampleUtil_GetFirstElementItem(IXML_Element* element, const char* item);
