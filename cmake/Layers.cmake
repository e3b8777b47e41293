# orvanta_layer(TARGET FOLDER): the static library of one layer of src/, empty until the
# folder's own CMakeLists.txt adds its sources. Used by src/CMakeLists.txt and by tests/win,
# which builds the layers that need no Qt (base, state) from the same CMakeLists.txt files.
#
# A layer sees its own headers and those of the layers it links, no others: its include root is
# a folder of the build tree that holds only a link to its own source folder, so that, say,
# "views/…" is not found from sync and a wrong include fails to build.
set(ORVANTA_LAYER_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH ORVANTA_LAYER_SOURCE_ROOT)

function(orvanta_layer target folder)
    set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${ORVANTA_LAYER_SOURCE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
    add_library(${target} STATIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
