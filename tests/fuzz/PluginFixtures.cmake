# The plugins folder of the fuzz targets (<app dir>/plugins, where the plugin module looks): the
# plugin tests' two fixtures, built again here because the fuzz build has no tests. The fixtures
# are plugin code, not ours: UBSan stays off in them, so that their own arithmetic on a page's
# numbers (a + b past INT_MAX) is not taken for a defect of the module.
set(FUZZ_PLUGINS_DIR ${CMAKE_BINARY_DIR}/fuzz/plugins)
set(FUZZ_PLUGIN_SOURCES ${PROJECT_SOURCE_DIR}/tests/modules/plugin/fixtures)
add_library(fuzz_plugin_fixture SHARED ${FUZZ_PLUGIN_SOURCES}/library_fixture.cpp)
target_link_libraries(fuzz_plugin_fixture PRIVATE Threads::Threads)
add_library(fuzz_qt_plugin_fixture MODULE ${FUZZ_PLUGIN_SOURCES}/QtPluginFixture.cpp)
target_link_libraries(fuzz_qt_plugin_fixture PRIVATE Qt5::Core)
foreach(fixture fuzz_plugin_fixture fuzz_qt_plugin_fixture)
  target_include_directories(${fixture} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${fixture} PRIVATE -fno-sanitize=undefined)
  set_target_properties(${fixture} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${FUZZ_PLUGINS_DIR})
  tarn_warnings(${fixture})
endforeach()
add_dependencies(plugin_module_fuzz fuzz_plugin_fixture fuzz_qt_plugin_fixture)
target_compile_definitions(plugin_module_fuzz PRIVATE FUZZ_PLUGIN_LIBRARY="$<TARGET_FILE_NAME:fuzz_plugin_fixture>"
                                                      FUZZ_QT_PLUGIN="$<TARGET_FILE_NAME:fuzz_qt_plugin_fixture>")
