# Settings shared by every library, program and test.
add_library(sd_settings INTERFACE)
target_compile_features(sd_settings INTERFACE cxx_std_20)
target_compile_options(sd_settings INTERFACE -Wall -Wextra)
target_compile_definitions(sd_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)
target_include_directories(sd_settings INTERFACE ${PROJECT_SOURCE_DIR})

if(SD_SANITIZE)
    target_compile_options(sd_settings INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(sd_settings INTERFACE -fsanitize=address,undefined)
endif()
if(SD_FUZZ)
    # Coverage for the fuzzers in every library they link.
    target_compile_options(sd_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# sd_add_library(<name> <dir> [LIBS ...]): a static library of every .cpp in <dir>.
function(sd_add_library name dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(sources)
        file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
        add_library(${name} STATIC ${all})
        target_link_libraries(${name} PUBLIC sd_settings ${ARG_LIBS})
    else()
        # Nothing built here yet: the name still carries its dependencies.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE sd_settings ${ARG_LIBS})
    endif()
endfunction()

# sd_add_tests(<dir> LIBS ...): one test executable per <Unit>Test.cpp in <dir>.
#   *WidgetTest.cpp  gets a QApplication (offscreen platform);
#   *XcbTest.cpp     gets a QApplication on a real X server (xvfb-run), label xcb;
#   other *Test.cpp  run without any Qt application object.
function(sd_add_tests dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        target_link_libraries(${name} PRIVATE sd_settings sd_test_support ${ARG_LIBS})
        if(name MATCHES "XcbTest$")
            target_link_libraries(${name} PRIVATE sd_test_main_gui)
            add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
            # xvfb-run -a races when several start at once: one X test at a time.
            set_tests_properties(${name} PROPERTIES LABELS xcb ENVIRONMENT "QT_QPA_PLATFORM=xcb"
                RESOURCE_LOCK xvfb)
        elseif(name MATCHES "WidgetTest$")
            target_link_libraries(${name} PRIVATE sd_test_main_gui)
            add_test(NAME ${name} COMMAND ${name})
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        else()
            target_link_libraries(${name} PRIVATE GTest::gtest_main)
            add_test(NAME ${name} COMMAND ${name})
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
        set_tests_properties(${name} PROPERTIES TIMEOUT 300)
        if(SD_SANITIZE)
            # Leaks inside system libraries are not ours; any ctest run knows that.
            set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp"
                "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
        endif()
    endforeach()
endfunction()
