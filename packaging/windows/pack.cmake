# The zip, the same bytes from every build of one commit: the staged files copied into DATED,
# each file and the folder dated EPOCH (SOURCE_DATE_EPOCH, as CMakeLists.txt takes it), zipped
# from there with the names in a fixed order, without extra fields, and the zip's local times in
# UTC. The installer is made from DATED too.
# cmake -DEPOCH=<seconds> -DSTAGE=<staged folder> -DDATED=<folder> -DZIP=<zip> -DFILES=a,b,c -P pack.cmake
set(epoch "${EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
endif()
set(ENV{TZ} UTC)
string(REPLACE "," ";" files "${FILES}")
get_filename_component(folder ${DATED} NAME)
get_filename_component(parent ${DATED} DIRECTORY)
file(REMOVE_RECURSE ${DATED})
file(MAKE_DIRECTORY ${DATED})
set(members ${folder})
set(paths ${DATED})
foreach(file IN LISTS files)
    file(COPY_FILE ${STAGE}/${file} ${DATED}/${file})
    list(APPEND members ${folder}/${file})
    list(APPEND paths ${DATED}/${file})
endforeach()
execute_process(COMMAND touch -d @${epoch} ${paths} COMMAND_ERROR_IS_FATAL ANY)
# zip -X: no extra fields; the folder named alone is its entry, without what it holds (cmake -E tar writes each file's inode change time, which no one sets).
find_program(zip_program zip)
if(NOT zip_program)
    message(FATAL_ERROR "zip not found (Debian's zip): it makes the Windows zip")
endif()
file(REMOVE ${ZIP})
execute_process(COMMAND ${zip_program} -q -X ${ZIP} -- ${members}
                WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
