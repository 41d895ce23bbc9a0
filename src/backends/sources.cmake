# The backends: one folder each, and the code they share in common/. Each
# folder's sources.cmake appends to BACKENDS_SOURCES and BACKENDS_TESTS, so a
# new folder is built without a change here.
set(BACKENDS_SOURCES)
set(BACKENDS_TESTS)
file(GLOB BACKEND_LISTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/sources.cmake)
list(SORT BACKEND_LISTS)
foreach(list_file IN LISTS BACKEND_LISTS)
  include(${list_file})
endforeach()
