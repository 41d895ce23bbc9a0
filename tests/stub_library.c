/* A shared library with none of the functions the helper looks up: built as
   libXi.so.6 for the test of a system where local activity detection cannot
   load what it needs, and as libsystemd.so.0 for the tests of one where the
   routes that speak D-Bus (system events, origin consent) cannot. */
int orvanta_stub_library = 1;
