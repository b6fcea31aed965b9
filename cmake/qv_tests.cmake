# One test executable per *_test.cpp file in the tests/ folder of each of
# ROOT's subsystem folders, so modules can add tests without touching CMake.
# DATA, the library's test data, is handed to every suite as QV_TEST_DATA.
set(qv_clipboard_suites desktop_test open_commands_test)

function(qv_add_tests root lib data)
  file(GLOB test_sources CONFIGURE_DEPENDS ${root}/*/tests/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock
                          PkgConfig::HTTPLIB Threads::Threads)
    # the fixtures are included by folder ("base/tests/test_support.hpp")
    # through the libraries' own include roots
    set(props ENVIRONMENT "QV_TEST_DATA=${data}")
    # suites named *_gui_test, and the window suite, move the shared display's
    # pointer and focus: one at a time
    set(locks "")
    if(name MATCHES "_gui_test$" OR name STREQUAL "shell_test")
      list(APPEND locks desktop_pointer)
    endif()
    # suites that write the shared display's clipboard and read it back: a copy
    # from another suite in between would be read instead
    if(name IN_LIST qv_clipboard_suites)
      list(APPEND locks desktop_clipboard)
    endif()
    if(locks)
      list(APPEND props RESOURCE_LOCK "${locks}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
