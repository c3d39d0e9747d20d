# Build settings shared by every target of the project.
add_library(tarnbox_common INTERFACE)
target_compile_features(tarnbox_common INTERFACE cxx_std_20)
target_compile_options(tarnbox_common INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Wshadow
    # g++ 12 reports std::string concatenation at -O3 as overlapping (its bug 105329)
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
# (The services' hosts are in a header that core/ generates, not on every target.)
target_compile_definitions(tarnbox_common INTERFACE QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER)
if(TARNBOX_WERROR)
    target_compile_options(tarnbox_common INTERFACE -Werror)
endif()
if(TARNBOX_SANITIZE AND TARNBOX_TSAN)
    message(FATAL_ERROR "TARNBOX_SANITIZE and TARNBOX_TSAN cannot be combined")
endif()
if(TARNBOX_TSAN)
    target_compile_options(tarnbox_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tarnbox_common INTERFACE -fsanitize=thread)
endif()
if(TARNBOX_SANITIZE)
    target_compile_options(tarnbox_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
    target_link_options(tarnbox_common INTERFACE -fsanitize=address,undefined)
endif()

# tarnbox_add_test(NAME SOURCES a.cpp b.cpp LIBS lib... [QT] [LABELS l...] [ENV K=V...] [TIMEOUT s])
# One test executable registered as one ctest test: gtest, or QtTest with QT (offscreen either way).
function(tarnbox_add_test name)
    cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE tarnbox_common Qt6::Test ${T_LIBS})
    else()
        target_link_libraries(${name} PRIVATE tarnbox_common GTest::gtest GTest::gtest_main ${T_LIBS})
    endif()
    target_compile_definitions(${name} PRIVATE
        TARNBOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TARNBOX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
        TARNBOX_CERT_DIR="${TARNBOX_CERT_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:;QT_QPA_PLATFORM=offscreen;${T_ENV}")
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
