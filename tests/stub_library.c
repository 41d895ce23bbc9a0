/* A shared library with none of the functions the helper looks up: built as
   libXi.so.6 for the test of a system where local activity detection cannot
   load what it needs. */
int orvanta_stub_library = 1;
