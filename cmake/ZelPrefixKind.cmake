# Tells a user install prefix (inside the home folder) from a system one;
# read when configuring and again by `cmake --install`.

# Sets OUT to "user" when PREFIX lies inside the home folder, else "system".
function(zel_prefix_kind prefix out)
    set(home "$ENV{HOME}")
    set(inside FALSE)
    if(NOT home STREQUAL "" AND NOT home STREQUAL "/")
        cmake_path(IS_PREFIX home "${prefix}" NORMALIZE inside)
    endif()
    if(inside)
        set(${out} user PARENT_SCOPE)
    else()
        set(${out} system PARENT_SCOPE)
    endif()
endfunction()
