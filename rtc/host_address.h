// The IPv4 addresses of this host's name, as the resolver lists them.
#pragma once

#include "base/utils.h"

// Appends each dotted address of the host name to `out`, in resolver order,
// without duplicates. Leaves `out` untouched when the name does not resolve.
void zeph_host_ipv4_addresses(ZephTextList* out);
