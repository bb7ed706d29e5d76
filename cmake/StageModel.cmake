# Stages the display program in the builder's model folder together with
# the shared libraries and Qt plugins it needs beyond the desktop base
# (cmake/DesktopBase.txt), so that an installed screensaver starts on a
# system that has only the base:
#   Sundrift                      RPATH $ORIGIN/lib
#   qt.conf                       Qt looks for its plugins in plugins/
#   lib/<soname>                  RPATH $ORIGIN
#   plugins/<kind>/<plugin>.so    RPATH $ORIGIN/../../lib
# A DT_RPATH, unlike a DT_RUNPATH, comes before LD_LIBRARY_PATH: the
# carried libraries win over a desktop's own Qt named there. The base
# libraries loaded for the program look there first too, which is why the
# base is closed under its dependencies. Every staged file has its debug
# information stripped. The carried set is what the loader would look up
# for the program and the plugins, found afresh on each run; the base
# libraries are neither carried nor looked into.
#
#   cmake -DPROGRAM=<built program> -DMODEL=<model folder> -DCARRY=ON|OFF
#         -DBASE=<DesktopBase.txt> -DQT_PLUGINS=<Qt's plugin folder>
#         -DPLUGINS=<kind/name.so>[,...] -DPATCHELF=<patchelf> -DSTRIP=<strip>
#         -P StageModel.cmake
# With CARRY OFF (the sanitizer builds) only the program is copied, as it is.
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM MODEL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "StageModel.cmake: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${MODEL}/lib ${MODEL}/plugins ${MODEL}/qt.conf)
if(NOT CARRY)
    file(COPY_FILE ${PROGRAM} ${MODEL}/Sundrift)
    return()
endif()

# The base as anchored regular expressions of sonames.
file(STRINGS ${BASE} lines)
set(base "")
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
        continue()
    endif()
    string(REGEX REPLACE "([][.+?^$()|\\\\])" "\\\\\\1" pattern "${line}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    list(APPEND base "^${pattern}$")
endforeach()

string(REPLACE "," ";" PLUGINS "${PLUGINS}")
set(plugins "")
foreach(p IN LISTS PLUGINS)
    if(NOT EXISTS ${QT_PLUGINS}/${p})
        message(FATAL_ERROR "The Qt plugin ${QT_PLUGINS}/${p} is missing "
            "(scripts/setup.sh installs the packages that hold it)")
    endif()
    list(APPEND plugins ${QT_PLUGINS}/${p})
endforeach()

file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${PROGRAM}
    MODULES ${plugins}
    RESOLVED_DEPENDENCIES_VAR carried
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflict
    PRE_EXCLUDE_REGEXES ${base})
if(unresolved)
    message(FATAL_ERROR "The display program needs libraries that are not found: ${unresolved}")
endif()
# One library found in two folders (/lib and /usr/lib of a merged /usr) is
# one file: take the first.
foreach(name IN LISTS conflict_FILENAMES)
    list(GET conflict_${name} 0 first)
    file(REAL_PATH ${first} firstReal)
    foreach(other IN LISTS conflict_${name})
        file(REAL_PATH ${other} otherReal)
        if(NOT otherReal STREQUAL firstReal)
            message(FATAL_ERROR "Two different copies of ${name}: ${conflict_${name}}")
        endif()
    endforeach()
    list(APPEND carried ${first})
endforeach()

# Copies from, its debug information stripped, to to, with the run path as
# a DT_RPATH.
function(stage from to runpath)
    get_filename_component(folder ${to} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(REAL_PATH ${from} real)
    file(COPY_FILE ${real} ${to})
    foreach(step "${STRIP};--strip-unneeded;${to}" "${PATCHELF};--force-rpath;--set-rpath;${runpath};${to}")
        execute_process(COMMAND ${step} RESULT_VARIABLE failed ERROR_VARIABLE why)
        if(failed)
            list(GET step 0 tool)
            message(FATAL_ERROR "${tool} failed on ${to}: ${why}")
        endif()
    endforeach()
endfunction()

foreach(library IN LISTS carried)
    # By the name the loader looks for: the soname a program asks for.
    get_filename_component(name ${library} NAME)
    stage(${library} ${MODEL}/lib/${name} "$ORIGIN")
endforeach()
foreach(p IN LISTS PLUGINS)
    stage(${QT_PLUGINS}/${p} ${MODEL}/plugins/${p} "$ORIGIN/../../lib")
endforeach()
file(WRITE ${MODEL}/qt.conf "[Paths]\nPlugins = plugins\n")
# The program last: it is the build's mark that the folder is complete.
stage(${PROGRAM} ${MODEL}/Sundrift.new "$ORIGIN/lib")
file(RENAME ${MODEL}/Sundrift.new ${MODEL}/Sundrift)
list(LENGTH carried count)
message(STATUS "Staged the display program with ${count} libraries in ${MODEL}")
