# What `cmake --install` puts in place: one self-contained tree.
#
#   bin/veyra                 the command; loads ../lib/libCorvantaVeyra.so
#   lib/                      the module, the host libraries, ONNX Runtime
#   share/man/man1/veyra.1
#   share/doc/veyra/          model card, ONNX Runtime's licences, examples
#
# The tree is relocatable: the command and the libraries find their
# neighbours through run paths relative to their own location ($ORIGIN),
# never through a build or cache path, so it works wherever it is copied.
# Two components, Runtime (bin, lib) and Documentation (share), let the
# Debian package keep the private libraries apart from /usr/share.
#
# On Windows the tree is one folder: veyra.exe with every DLL beside it
# (where Windows looks for them), the documents in doc/. It needs only the
# system's own DLLs and the Microsoft Visual C++ runtime, which ONNX Runtime
# requires.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # A tree of its own: its ONNX Runtime stays out of the system's library path.
  set(CMAKE_INSTALL_PREFIX /opt/veyra CACHE PATH "Install prefix" FORCE)
endif()

if(WIN32)
  set(VEYRA_INSTALL_BINDIR .)
  set(VEYRA_INSTALL_LIBDIR .)
  set(VEYRA_INSTALL_DOCDIR doc)
else()
  set(VEYRA_INSTALL_BINDIR bin)
  set(VEYRA_INSTALL_LIBDIR lib)
  set(VEYRA_INSTALL_DOCDIR share/doc/veyra)
endif()

set_target_properties(veyra PROPERTIES INSTALL_RPATH "$ORIGIN/../${VEYRA_INSTALL_LIBDIR}")
set_target_properties(CorvantaOnnx CorvantaVeyra PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS veyra CorvantaSDK CorvantaOnnx CorvantaVeyra
  RUNTIME_DEPENDENCY_SET veyra_bundled_libraries
  RUNTIME DESTINATION ${VEYRA_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${VEYRA_INSTALL_LIBDIR} COMPONENT Runtime
  # Import libraries of the host DLLs, only for linking against them.
  ARCHIVE DESTINATION lib COMPONENT Development EXCLUDE_FROM_ALL)

# ONNX Runtime is not in Debian, so the library the build linked against
# travels with the tree, under the name the loader asks for and with its
# version's symlink chain. Everything else comes from the system.
if(WIN32)
  include(InstallWindows)
else()
  install(RUNTIME_DEPENDENCY_SET veyra_bundled_libraries
    PRE_INCLUDE_REGEXES "^libonnxruntime\\.so"
    PRE_EXCLUDE_REGEXES ".*"
    DIRECTORIES "${ONNXRUNTIME_LIBRARY_DIR}"
    LIBRARY DESTINATION ${VEYRA_INSTALL_LIBDIR} COMPONENT Runtime)
  install(FILES tools/veyra/veyra.1 DESTINATION share/man/man1 COMPONENT Documentation)
endif()

install(FILES models/MODEL_CARD.md DESTINATION ${VEYRA_INSTALL_DOCDIR} COMPONENT Documentation)
# An ONNX Runtime root without these files fails the install, not the build:
# the library is not shipped without its licence.
install(FILES "${ONNXRUNTIME_ROOT}/LICENSE" "${ONNXRUNTIME_ROOT}/ThirdPartyNotices.txt"
  DESTINATION ${VEYRA_INSTALL_DOCDIR}/onnxruntime COMPONENT Documentation)
install(FILES examples/finished.wav examples/unfinished.wav examples/exchange.wav
  DESTINATION ${VEYRA_INSTALL_DOCDIR}/examples COMPONENT Documentation)
