# One test executable per *_test.cpp file in the tests/ folder of each of
# ROOT's subsystem folders, so modules can add tests without touching CMake.
# DATA, the library's test data, is handed to every suite as QV_TEST_DATA.
function(qv_add_tests root lib data)
  file(GLOB test_sources CONFIGURE_DEPENDS ${root}/*/tests/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock
                          PkgConfig::HTTPLIB ZLIB::ZLIB Threads::Threads)
    # the fixtures are included by folder ("base/tests/test_support.hpp")
    # through the libraries' own include roots
    set(props ENVIRONMENT "QV_TEST_DATA=${data}")
    # suites named *_gui_test, and the window suite, move the shared display's
    # pointer and focus: one at a time
    if(name MATCHES "_gui_test$" OR name STREQUAL "shell_test")
      list(APPEND props RESOURCE_LOCK desktop_pointer)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
