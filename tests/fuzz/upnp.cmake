# The renderer's action dispatcher and handlers over arbitrary argument documents.
lumivane_add_fuzzer(fuzz_upnp_action fuzz_upnp_action.cpp lumivane_upnp)
