# Where `cmake --install` puts things. A user install (the default prefix
# ~/.local, or any prefix inside the home folder) puts the plug-in bundles
# where hosts look for one user, ~/.vst3 and ~/.lv2; a system prefix (/usr,
# /usr/local, ...) puts them in <prefix>/lib/vst3 and <prefix>/lib/lv2.
# Programs go to <prefix>/bin, manual pages to <prefix>/share/man either way.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

include(ZelPrefixKind)

# Either folder can be set on the command line; left empty, it follows the prefix.
zel_prefix_kind("${CMAKE_INSTALL_PREFIX}" ZEL_INSTALL_KIND)
set(ZEL_VST3_INSTALL_DIR "" CACHE PATH "Folder for the VST 3 bundle (empty: from the prefix)")
set(ZEL_LV2_INSTALL_DIR "" CACHE PATH "Folder for the LV2 bundle (empty: from the prefix)")
if(ZEL_INSTALL_KIND STREQUAL "user")
    set(vst3 "$ENV{HOME}/.vst3")
    set(lv2 "$ENV{HOME}/.lv2")
else()
    # Relative, so DESTDIR staging and `cmake --install --prefix` follow them.
    set(vst3 "lib/vst3")
    set(lv2 "lib/lv2")
endif()
if(ZEL_VST3_INSTALL_DIR STREQUAL "")
    set(ZEL_VST3_INSTALL_DIR "${vst3}")
endif()
if(ZEL_LV2_INSTALL_DIR STREQUAL "")
    set(ZEL_LV2_INSTALL_DIR "${lv2}")
endif()
unset(vst3)
unset(lv2)

# The bundle folders follow the prefix given when configuring, so an install
# with --prefix of the other kind (user or system) would split the files
# between the two: it stops instead.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/ZelPrefixKind.cmake\")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    zel_prefix_kind(\"\${CMAKE_INSTALL_PREFIX}\" kind)
    if(NOT kind STREQUAL \"${ZEL_INSTALL_KIND}\")
        message(FATAL_ERROR \"Configured as a ${ZEL_INSTALL_KIND} install (prefix ${CMAKE_INSTALL_PREFIX}): \"
            \"configure again with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} instead of --prefix\")
    endif()
endif()")

# zel_install_bundle(DIR folder)
# Installs a built plug-in bundle folder (name.vst3 or name.lv2) into the
# plug-in folder of its format.
function(zel_install_bundle)
    cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
    if(ARG_DIR MATCHES "\\.vst3$")
        set(dest "${ZEL_VST3_INSTALL_DIR}")
    elseif(ARG_DIR MATCHES "\\.lv2$")
        set(dest "${ZEL_LV2_INSTALL_DIR}")
    else()
        message(FATAL_ERROR "zel_install_bundle: ${ARG_DIR} is neither a .vst3 nor an .lv2 bundle")
    endif()
    install(DIRECTORY "${ARG_DIR}" DESTINATION "${dest}" USE_SOURCE_PERMISSIONS)
endfunction()
