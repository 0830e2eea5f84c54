# The project manager, the package writer and reader, and the recall. The
# writer is private to the project manager; its test sees Common's sources.
tolvo_add_gtest(ProjectTests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProjectManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectPackageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectPackageWriterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProjectRecallTest.cpp
  LIBS TolvoBackendCore)
target_include_directories(ProjectTests PRIVATE ${CMAKE_SOURCE_DIR}/Common/src)

# With the real device layer and its update threads; concurrent recalls.
tolvo_add_gtest(ProjectThreadedTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectThreadedTest.cpp
  LIBS TolvoBackendCore
  LABELS threaded)

# Each public header of the project manager compiles as a translation unit of
# its own.
tolvo_add_header_units(ProjectHeaderUnits
  HEADERS
    Common/ExtensionException.h Common/IProjectDataProvider.h Common/IProjectManager.h
    Common/ProjectHistoryStack.h Common/ProjectStoreRecallException.h
    Common/TolvoProjectManager.h Common/TolvoXMLProjectDataProvider.h Common/XMLReader.h
  INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/Common/include)

# Peak heap of a recall against the package's size; replaces operator new.
tolvo_add_gtest(ProjectMemoryTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectMemoryTest.cpp ${CMAKE_SOURCE_DIR}/tests/support/HeapPeak.cpp
  LIBS TolvoBackendCore)
