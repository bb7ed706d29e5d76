#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   scripts/test.sh              normal build in build/
#   SD_SANITIZE=1 scripts/test.sh  AddressSanitizer + UBSan build in build-asan/ (clang)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
if [ "${SD_SANITIZE:-0}" = 1 ]; then
    dir=build-asan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DSD_SANITIZE=ON -DSD_FUZZ=ON -DSD_BENCH=OFF \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
else
    dir=build
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
