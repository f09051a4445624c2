# Provides the imported target onnxruntime::onnxruntime, and
# ONNXRUNTIME_ROOT and ONNXRUNTIME_LIBRARY_DIR for those who ship it.
#
# -DONNXRUNTIME_ROOT=DIR uses a user's own ONNX Runtime (DIR/include with
# onnxruntime_cxx_api.h, DIR/lib with libonnxruntime.so, or for Windows
# onnxruntime.dll and, if it has one, its import library onnxruntime.lib).
# Without it the project's fetch script prepares the pinned release in a cache
# outside the source tree and that copy is used.
set(ONNXRUNTIME_ROOT "" CACHE PATH "ONNX Runtime root with include/ and lib/ (empty: fetch the pinned release)")

if(NOT ONNXRUNTIME_ROOT)
  if(WIN32)
    set(_ort_platform --windows)
  endif()
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-onnxruntime.sh ${_ort_platform}
    OUTPUT_VARIABLE _ort_root
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _ort_result)
  if(NOT _ort_result EQUAL 0)
    message(FATAL_ERROR "Fetching ONNX Runtime failed; pass -DONNXRUNTIME_ROOT=DIR to use your own copy")
  endif()
  set(ONNXRUNTIME_ROOT "${_ort_root}" CACHE PATH "ONNX Runtime root with include/ and lib/" FORCE)
endif()

# The root is a path on the build machine, also when cross-compiling.
find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h
  PATHS ${ONNXRUNTIME_ROOT}/include ${ONNXRUNTIME_ROOT}/include/onnxruntime
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(WIN32)
  include(OnnxRuntimeWindows)
else()
  find_library(ONNXRUNTIME_LIBRARY onnxruntime PATHS ${ONNXRUNTIME_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
if(NOT ONNXRUNTIME_INCLUDE_DIR OR NOT ONNXRUNTIME_LIBRARY)
  message(FATAL_ERROR "No ONNX Runtime headers or library under ${ONNXRUNTIME_ROOT}")
endif()
message(STATUS "ONNX Runtime: ${ONNXRUNTIME_LIBRARY}")
get_filename_component(ONNXRUNTIME_LIBRARY_DIR "${ONNXRUNTIME_LIBRARY}" DIRECTORY)

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ONNXRUNTIME_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ONNXRUNTIME_INCLUDE_DIR}")
if(WIN32)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES IMPORTED_IMPLIB "${ONNXRUNTIME_IMPORT_LIBRARY}")
endif()
