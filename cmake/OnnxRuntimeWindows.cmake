# ONNX Runtime for a Windows build (included by OnnxRuntime.cmake): sets
# ONNXRUNTIME_LIBRARY to onnxruntime.dll and ONNXRUNTIME_IMPORT_LIBRARY to
# what the linker takes. Release archives carry onnxruntime.lib; a root
# without one (the pinned npm package) gets an import library made from the
# two entry points that the C++ API reaches ONNX Runtime through.
find_file(ONNXRUNTIME_LIBRARY onnxruntime.dll
  PATHS ${ONNXRUNTIME_ROOT}/lib ${ONNXRUNTIME_ROOT}/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(ONNXRUNTIME_IMPORT_LIBRARY onnxruntime.lib
  PATHS ${ONNXRUNTIME_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

if(ONNXRUNTIME_LIBRARY AND NOT ONNXRUNTIME_IMPORT_LIBRARY)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "ONNX Runtime under ${ONNXRUNTIME_ROOT} has no onnxruntime.lib, and no dlltool is set to make one")
  endif()
  set(_ort_def ${PROJECT_BINARY_DIR}/onnxruntime.def)
  set(_ort_import ${PROJECT_BINARY_DIR}/libonnxruntime.dll.a)
  file(WRITE ${_ort_def} "LIBRARY onnxruntime.dll\nEXPORTS\n  OrtGetApiBase\n  OrtSessionOptionsAppendExecutionProvider_CPU\n")
  execute_process(
    COMMAND ${CMAKE_DLLTOOL} --input-def ${_ort_def} --output-lib ${_ort_import} --dllname onnxruntime.dll
    RESULT_VARIABLE _ort_dlltool_result)
  if(NOT _ort_dlltool_result EQUAL 0)
    message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make an import library for ${ONNXRUNTIME_LIBRARY}")
  endif()
  set(ONNXRUNTIME_IMPORT_LIBRARY ${_ort_import} CACHE FILEPATH "Import library of onnxruntime.dll" FORCE)
endif()
