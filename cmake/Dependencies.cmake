# Third-party libraries, found once for every layer.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(simdjson 3.0 REQUIRED CONFIG)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Fontconfig REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

# Boost.Asio and Beast are compiled once, in their own translation unit (asio_impl.cpp).
add_library(orvelle_asio INTERFACE)
target_link_libraries(orvelle_asio INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(orvelle_asio INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
# GCC 12 misreports the allocation of Asio coroutine frames.
target_compile_options(orvelle_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# sherpa-onnx C library with ONNX Runtime, put into third_party/ by scripts/fetch-sherpa.
set(SHERPA_ONNX_DIR ${PROJECT_SOURCE_DIR}/third_party/sherpa-onnx CACHE PATH "sherpa-onnx package folder")
if(EXISTS ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so)
  add_library(sherpa_onnx SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa_onnx PROPERTIES IMPORTED_LOCATION ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so)
  add_library(onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime PROPERTIES IMPORTED_LOCATION ${SHERPA_ONNX_DIR}/libonnxruntime.so)
  set(PARLIVO_HAVE_SHERPA ON)
else()
  message(WARNING "sherpa-onnx not found in ${SHERPA_ONNX_DIR}; run scripts/setup")
  set(PARLIVO_HAVE_SHERPA OFF)
endif()

# The interface and the host: Qt 6.4 from Debian, QCoro for coroutines over Qt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick QuickControls2 Network WebSockets DBus Svg Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets DBus)
find_package(Qt6Keychain REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shape xcb-keysyms)
