# The version text is fixed at configure time: `git describe` when the tree
# is a git checkout, otherwise the project's own version.
set(TOLVO_VERSION_TEXT "v${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --always --long
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE TOLVO_GIT_DESCRIBE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE TOLVO_GIT_RESULT)
  if(TOLVO_GIT_RESULT EQUAL 0 AND TOLVO_GIT_DESCRIBE)
    if(TOLVO_GIT_DESCRIBE MATCHES "^v[0-9]")
      set(TOLVO_VERSION_TEXT "${TOLVO_GIT_DESCRIBE}")
    else()
      # No release tag yet: the project version with the commit.
      set(TOLVO_VERSION_TEXT "v${PROJECT_VERSION}-g${TOLVO_GIT_DESCRIBE}")
    endif()
  endif()
endif()

set(TOLVO_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildVersion.h.in
  ${TOLVO_GENERATED_INCLUDE_DIR}/BuildVersion.h @ONLY)
