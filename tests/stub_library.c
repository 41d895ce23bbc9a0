/* A shared library with none of the functions the helper looks up: built as
   libXi.so.6 for the test of a system where local activity detection cannot
   load what it needs, as libsystemd.so.0 for the tests of one where the
   routes that speak D-Bus (system events, origin consent) cannot, and as
   libxdo.so.3 for the test of in-process injection that finds its library
   at start-up but cannot use it. */
int orvanta_stub_library = 1;
