# One test executable per *_test.cpp file, so modules can add tests without touching CMake.
function(qv_add_test_dir dir lib)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock
                          PkgConfig::HTTPLIB Threads::Threads)
    # every suite may use the shared fixtures of core/tests
    target_include_directories(${name} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/core/tests)
    set(props ENVIRONMENT "QV_TEST_DATA=${dir}/data")
    # suites named *_gui_test, and the window suite, move the shared display's
    # pointer and focus: one at a time
    if(name MATCHES "_gui_test$" OR name STREQUAL "shell_test")
      list(APPEND props RESOURCE_LOCK desktop_pointer)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
