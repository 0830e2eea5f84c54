# The project manager, the package writer and reader, and the recall.
tolvo_add_gtest(ProjectTests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProjectManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectPackageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectRecallTest.cpp
  LIBS TolvoBackendCore)

# With the real device layer and its update threads; concurrent recalls.
tolvo_add_gtest(ProjectThreadedTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectThreadedTest.cpp
  LIBS TolvoBackendCore
  LABELS threaded)

# Each public header of the project manager compiles as a translation unit of
# its own.
set(project_headers
  ExtensionException.h IProjectDataProvider.h IProjectManager.h ProjectHistoryStack.h
  ProjectStoreRecallException.h TolvoProjectManager.h TolvoXMLProjectDataProvider.h)
set(project_header_units)
foreach(header IN LISTS project_headers)
  get_filename_component(name ${header} NAME_WE)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/project-header-units/${name}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include <Common/${header}>\n")
  list(APPEND project_header_units ${unit})
endforeach()
add_library(ProjectHeaderUnits OBJECT ${project_header_units})
target_include_directories(ProjectHeaderUnits PRIVATE ${CMAKE_SOURCE_DIR}/Common/include)
