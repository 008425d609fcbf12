# Settings shared by every Windows binary of the project.

find_program(TARVOK_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
set(TARVOK_WINDRES ${CMAKE_RC_COMPILER})

# Oldest Windows every binary must load on: XP for 32-bit, XP x64 / 2003 for 64-bit.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(TARVOK_OS_VERSION 5.01)
else()
    set(TARVOK_OS_VERSION 5.02)
endif()
string(REPLACE "." ";" _ver "${TARVOK_OS_VERSION}")
list(GET _ver 0 TARVOK_OS_MAJOR)
list(GET _ver 1 TARVOK_OS_MINOR)

# Small, self-contained binaries: no exceptions, RTTI or unwind tables,
# static runtime (nothing but system DLLs beside the exe), stripped.
function(tarvok_tiny_binary target)
    target_compile_definitions(${target} PRIVATE
        UNICODE _UNICODE WIN32_LEAN_AND_MEAN WINVER=0x0501 _WIN32_WINNT=0x0501)
    target_compile_options(${target} PRIVATE
        -Os -Wall -Wextra -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
        -fno-unwind-tables -fno-threadsafe-statics -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE
        -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp
        -Wl,--major-os-version,${TARVOK_OS_MAJOR},--minor-os-version,${TARVOK_OS_MINOR}
        -Wl,--major-subsystem-version,${TARVOK_OS_MAJOR},--minor-subsystem-version,${TARVOK_OS_MINOR})
endfunction()

# Windows test programs (drivers and fixtures): static, so that nothing but
# system libraries has to be found at run time.
function(tarvok_test_program target)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_link_options(${target} PRIVATE -static)
endfunction()

# Compiles a resource script with llvm-rc (which keeps control class names
# as written) and turns the .res into an object for the linker.  The script
# goes after "--": llvm-rc reads a leading "/" as an option switch, so an
# absolute path such as /ci/... or /data/... would be taken for /C or /D.
# windres makes the object, but it parses every dialog on the way and
# refuses a broken one: with UNCHECKED (test fixtures that carry broken
# dialogs on purpose) llvm-cvtres makes it instead.
function(tarvok_add_resources target rc_file)
    cmake_parse_arguments(ARG "UNCHECKED" "" "DEPENDS;INCLUDES" ${ARGN})
    get_filename_component(_name ${rc_file} NAME_WE)
    set(_res ${CMAKE_CURRENT_BINARY_DIR}/${target}_${_name}.res)
    set(_obj ${CMAKE_CURRENT_BINARY_DIR}/${target}_${_name}_res.obj)
    set(_incs -I /usr/share/mingw-w64/include)
    foreach(_dir ${ARG_INCLUDES})
        list(APPEND _incs -I ${_dir})
    endforeach()
    get_filename_component(_rc_abs ${rc_file} ABSOLUTE)
    get_filename_component(_rc_dir ${_rc_abs} DIRECTORY)
    if(ARG_UNCHECKED)
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(_machine x86)
        else()
            set(_machine x64)
        endif()
        find_program(TARVOK_LLVM_CVTRES NAMES llvm-cvtres llvm-cvtres-14 REQUIRED)
        set(_to_coff ${TARVOK_LLVM_CVTRES} /machine:${_machine} /out:${_obj} ${_res})
    else()
        set(_to_coff ${TARVOK_WINDRES} -J res -O coff -i ${_res} -o ${_obj})
    endif()
    add_custom_command(
        OUTPUT ${_obj}
        COMMAND ${TARVOK_LLVM_RC} -C 65001 ${_incs} -I ${_rc_dir} -FO ${_res} -- ${_rc_abs}
        COMMAND ${_to_coff}
        DEPENDS ${_rc_abs} ${ARG_DEPENDS}
        COMMENT "Compiling resources ${rc_file}"
        VERBATIM)
    target_sources(${target} PRIVATE ${_obj})
endfunction()
