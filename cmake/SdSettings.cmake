# Settings shared by every library, program and test.
add_library(sd_settings INTERFACE)
target_compile_features(sd_settings INTERFACE cxx_std_20)
target_compile_options(sd_settings INTERFACE -Wall -Wextra)
target_compile_definitions(sd_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING)

if(SD_SANITIZE)
    target_compile_options(sd_settings INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(sd_settings INTERFACE -fsanitize=address,undefined)
endif()
if(SD_SANITIZE_THREAD)
    if(SD_SANITIZE)
        message(FATAL_ERROR "SD_SANITIZE_THREAD cannot be combined with SD_SANITIZE")
    endif()
    # Qt's inline QMutex lock and unlock tell the sanitizer about themselves
    # when the code including them is built with it.
    target_compile_options(sd_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(sd_settings INTERFACE -fsanitize=thread)
endif()
if(SD_FUZZ)
    # Coverage for the fuzzers in every library they link.
    target_compile_options(sd_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Layers are enforced by the include path: no target sees the whole tree.
# Each library publishes only its own folder, through a folder of links in
# the build tree (sd_include/<target>/<folder> -> the source folder), so a
# header of a library that a target does not link cannot be found.
set(SD_INCLUDE_STAGE ${PROJECT_BINARY_DIR}/sd_include)

# sd_publish_folder(<target> <scope> <dir>): code that sees the target's
# include path (<scope>) may include "<dir below the source root>/Name.h".
function(sd_publish_folder target scope dir)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    set(stage ${SD_INCLUDE_STAGE}/${target})
    get_filename_component(parent ${stage}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${dir} ${stage}/${rel} SYMBOLIC)
    target_include_directories(${target} ${scope} ${stage})
endfunction()

# True (in <out>) when a header of the folder declares a Q_OBJECT class.
function(sd_folder_has_qobject out dir)
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    foreach(h ${headers})
        file(STRINGS ${h} hits REGEX "Q_OBJECT|Q_GADGET")
        if(hits)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# sd_add_library(<name> <dir> [LIBS ...]): a static library of every .cpp in
# <dir>, publishing <dir> to what links it. Moc runs for the Qt libraries
# (*_qt, imaging) and for any folder with a Q_OBJECT class; nowhere else.
function(sd_add_library name dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
        message(FATAL_ERROR "sd_add_library(${name}): no .cpp file in ${dir}")
    endif()
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    add_library(${name} STATIC ${all})
    target_link_libraries(${name} PUBLIC sd_settings ${ARG_LIBS})
    sd_publish_folder(${name} PUBLIC ${dir})
    sd_folder_has_qobject(qobject ${dir})
    if(qobject OR name MATCHES "_qt$" OR name STREQUAL "imaging")
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
endfunction()

# sd_libs_from_includes(<out> <source>): the libraries whose headers the
# source includes ("quotes/core/X.h" -> quotes_core, "imaging/X.h" -> imaging),
# also through the headers beside it that it includes ("Helper.h").
function(sd_libs_from_includes out src)
    set(libs)
    set(files ${src})
    set(seen)
    while(files)
        list(POP_FRONT files file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${file})
        get_filename_component(folder ${file} DIRECTORY)
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
        foreach(line ${lines})
            if(line MATCHES "\"(tests/[A-Za-z0-9_/]+\\.h)\"")
                # A test helper header: follow what it includes.
                if(EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
                    list(APPEND files ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
                endif()
                continue()
            elseif(line MATCHES "\"([a-z]+)/(core|qt)/")
                set(lib ${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
            elseif(line MATCHES "\"([a-z]+)/[A-Za-z0-9_]+\\.h\"")
                set(lib ${CMAKE_MATCH_1})
            else()
                if(line MATCHES "\"([A-Za-z0-9_]+\\.h)\"" AND EXISTS ${folder}/${CMAKE_MATCH_1})
                    list(APPEND files ${folder}/${CMAKE_MATCH_1})
                endif()
                continue()
            endif()
            if(TARGET ${lib})
                list(APPEND libs ${lib})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES libs)
    set(${out} ${libs} PARENT_SCOPE)
endfunction()

# True (in <out>) when Qt Widgets is among what the targets link, directly
# or through other targets.
function(sd_links_widgets out)
    set(todo ${ARGN})
    set(seen)
    while(todo)
        list(POP_FRONT todo t)
        if(t IN_LIST seen OR NOT TARGET ${t})
            continue()
        endif()
        list(APPEND seen ${t})
        if(t STREQUAL "Qt6::Widgets")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
        if(deps)
            foreach(d ${deps})
                if(NOT d MATCHES "^\\$<")
                    list(APPEND todo ${d})
                endif()
            endforeach()
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# sd_add_tests(<dir> CORE <lib> QT <lib> [LIBS ...]): one test executable per
# <Unit>Test.cpp in <dir>, linking the libraries whose headers it includes:
#   *WidgetTest.cpp  gets a QApplication (offscreen platform) and the QT library;
#   *XcbTest.cpp     gets a QApplication on a real X server (xvfb-run), label xcb;
#   other *Test.cpp  run without any Qt application object and get the CORE
#                    library. Such a test of core libraries must not link Qt
#                    Widgets: a core library that grows that dependency fails
#                    the configure step here.
# An executable named in SPLIT gets one CTest entry per TEST or TEST_F,
# named <executable>.<test>, so that its long tests run side by side.
function(sd_add_tests dir)
    cmake_parse_arguments(ARG "" "CORE;QT" "LIBS;SPLIT" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
    foreach(src ${tests})
        get_filename_component(name ${src} NAME_WE)
        add_executable(${name} ${src})
        sd_libs_from_includes(included ${src})
        target_link_libraries(${name} PRIVATE sd_settings sd_test_support ${ARG_LIBS} ${included})
        if(name MATCHES "(Xcb|Widget)Test$")
            set_target_properties(${name} PROPERTIES AUTOMOC ON)
            target_link_libraries(${name} PRIVATE sd_test_main_gui ${ARG_QT})
        else()
            target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_CORE})
            set(qtLibs ${included} ${ARG_LIBS})
            list(FILTER qtLibs INCLUDE REGEX "_qt$")
            if(NOT qtLibs)
                sd_links_widgets(widgets ${ARG_CORE} ${included} ${ARG_LIBS} sd_test_support)
                if(widgets)
                    message(FATAL_ERROR "${name} tests core libraries, yet links Qt Widgets: "
                        "a core library it links depends on Widgets")
                endif()
            endif()
        endif()
        if(name MATCHES "XcbTest$")
            # Skipped (77) where there is no xvfb-run.
            add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/UnderXvfb.sh
                $<TARGET_FILE:${name}>)
            # xvfb-run -a races when several start at once: one X test at a time.
            set_tests_properties(${name} PROPERTIES LABELS xcb ENVIRONMENT "QT_QPA_PLATFORM=xcb"
                RESOURCE_LOCK xvfb SKIP_RETURN_CODE 77)
        elseif(name IN_LIST ARG_SPLIT)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
            file(STRINGS ${src} cases REGEX "^TEST(_F)?\\(")
            set(entries)
            foreach(case ${cases})
                string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\).*" "\\2.\\3" case "${case}")
                string(REGEX REPLACE "^[^.]*\\." "" short "${case}")
                add_test(NAME ${name}.${short} COMMAND ${name} --gtest_filter=${case})
                list(APPEND entries ${name}.${short})
            endforeach()
            set_tests_properties(${entries} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        else()
            add_test(NAME ${name} COMMAND ${name})
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
        if(NOT name IN_LIST ARG_SPLIT)
            set(entries ${name})
        endif()
        set_tests_properties(${entries} PROPERTIES TIMEOUT 300)
        if(SD_SANITIZE)
            # Leaks inside system libraries are not ours; any ctest run knows that.
            foreach(entry ${entries})
                set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT
                    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
            endforeach()
        endif()
    endforeach()
endfunction()

# sd_add_tool(<name> <source> [LIBS ...]): a fuzzer or benchmark executable
# linking the libraries whose headers its source includes.
function(sd_add_tool name src)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${src})
    sd_libs_from_includes(included ${src})
    target_link_libraries(${name} PRIVATE sd_settings ${included} ${ARG_LIBS})
endfunction()
