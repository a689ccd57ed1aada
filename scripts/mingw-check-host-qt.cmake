# Read at project() under scripts/mingw-check.cmake. The host's Qt and
# QtKeychain packages describe Linux shared libraries, which a Windows build
# would link through import libraries; the check compiles without linking, so
# each library file stands in for its own import library.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent DBus Test)
find_package(Qt5Keychain REQUIRED)
foreach(library Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::Concurrent Qt5::DBus Qt5::Test qt5keychain)
    get_target_property(configurations ${library} IMPORTED_CONFIGURATIONS)
    foreach(configuration ${configurations})
        get_target_property(location ${library} IMPORTED_LOCATION_${configuration})
        set_target_properties(${library} PROPERTIES IMPORTED_IMPLIB_${configuration} ${location})
    endforeach()
endforeach()
# QtKeychain's headers sit in a folder of their own under /usr/include, which
# it names whole; that would put the host's C library ahead of the Windows one.
get_target_property(keychain_includes qt5keychain INTERFACE_INCLUDE_DIRECTORIES)
set(keychain_only ${CMAKE_BINARY_DIR}/host-qtkeychain)
file(MAKE_DIRECTORY ${keychain_only})
foreach(folder ${keychain_includes})
    if(EXISTS ${folder}/qt5keychain)
        file(CREATE_LINK ${folder}/qt5keychain ${keychain_only}/qt5keychain SYMBOLIC)
    endif()
endforeach()
set_target_properties(qt5keychain PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${keychain_only})
