# The DLLs the Windows tree carries beside veyra.exe (included by
# Install.cmake): ONNX Runtime with the provider library it loads at run time,
# libsoxr and libsndfile, and MinGW's C++, GCC and thread runtimes. The
# system's DLLs and the Visual C++ runtime ONNX Runtime links against are not
# shipped: Windows has them, or Microsoft's redistributable installs them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _gcc_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_runtime_dir "${_gcc_runtime}" DIRECTORY)
get_filename_component(_winpthread_dir "${_winpthread}" DIRECTORY)

install(RUNTIME_DEPENDENCY_SET veyra_bundled_libraries
  PRE_INCLUDE_REGEXES "^onnxruntime\\.dll$" "^lib(stdc\\+\\+|gcc_s|winpthread)[-_].*\\.dll$"
                      "^(lib)?(soxr|sndfile).*\\.dll$"
  PRE_EXCLUDE_REGEXES ".*"
  DIRECTORIES "${ONNXRUNTIME_LIBRARY_DIR}" "${VEYRA_WINDOWS_DEPS}/bin" "${_gcc_runtime_dir}" "${_winpthread_dir}"
  RUNTIME DESTINATION ${VEYRA_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES "${ONNXRUNTIME_LIBRARY_DIR}/onnxruntime_providers_shared.dll"
  DESTINATION ${VEYRA_INSTALL_BINDIR} COMPONENT Runtime)
