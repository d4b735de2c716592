# Cross toolchain for the shipped 32-bit Windows DLL: clang against MinGW's
# headers, CRT and (posix-threads) libstdc++, linked by lld. Clang rather
# than gcc because it writes CodeView, from which lld makes the PDB that
# Visual Studio and WinDbg read; -gdwarf beside it keeps the DWARF debug
# file for gdb.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(triple i686-w64-windows-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# binutils for PE images: objcopy splits the debug file off, objdump and
# addr2line read what the tests check.
set(CMAKE_OBJCOPY i686-w64-mingw32-objcopy)
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump)
set(CMAKE_ADDR2LINE i686-w64-mingw32-addr2line)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)

# Clang finds MinGW's C headers and CRT by itself, but not the C++ library
# Debian installs beside the -posix gcc.
set(gcc_dir /usr/lib/gcc/i686-w64-mingw32/12-posix)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${gcc_dir}/include/c++ ${gcc_dir}/include/c++/i686-w64-mingw32 ${gcc_dir}/include/c++/backward)
set(link_flags "-fuse-ld=lld -L${gcc_dir}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
# The -posix libstdc++ runs its threads on winpthreads, which gcc's driver
# adds by itself and clang's does not.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
