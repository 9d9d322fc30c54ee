# nlohmann-json for the cross build for Windows. The library is headers
# only, and Debian installs them for the build machine alone (package
# nlohmann-json3-dev, /usr/include/nlohmann), with no package
# configuration the MinGW tree would find. /usr/include itself must stay
# off the cross compiler's path, where glibc's headers would stand in for
# MinGW's; so the build tree gets a folder of its own that holds only a
# link to the nlohmann folder, behind the target the package's own
# configuration defines (nlohmann_json::nlohmann_json), which the areas
# link as on Linux.
set(POLEDRV_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH
  "The nlohmann folder of nlohmann-json's headers, for the cross build")
set(json_version_header ${POLEDRV_NLOHMANN_JSON_HEADERS}/detail/abi_macros.hpp)
if(NOT EXISTS ${POLEDRV_NLOHMANN_JSON_HEADERS}/json.hpp OR NOT EXISTS ${json_version_header})
  message(FATAL_ERROR "nlohmann-json's headers are not in ${POLEDRV_NLOHMANN_JSON_HEADERS}: install "
    "Debian's nlohmann-json3-dev (./run windows does), or set POLEDRV_NLOHMANN_JSON_HEADERS")
endif()
# The same version floor as find_package(nlohmann_json 3) on Linux.
file(STRINGS ${json_version_header} json_major REGEX "^#define NLOHMANN_JSON_VERSION_MAJOR [0-9]+")
string(REGEX REPLACE "^#define NLOHMANN_JSON_VERSION_MAJOR ([0-9]+).*" "\\1" json_major "${json_major}")
if(NOT json_major OR json_major LESS 3)
  message(FATAL_ERROR "nlohmann-json in ${POLEDRV_NLOHMANN_JSON_HEADERS} is older than version 3")
endif()

set(json_include ${CMAKE_BINARY_DIR}/nlohmann-json/include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${POLEDRV_NLOHMANN_JSON_HEADERS} ${json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${json_include})
