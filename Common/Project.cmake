# The project manager: components with their loaders, the project package
# (writer and reader) and the recall. Packages, like every XML document the
# server reads, go through the one bounded expat reader (XMLReader.cpp).
find_package(EXPAT REQUIRED)
target_sources(Common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/XMLReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProjectHistoryStack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProjectPackageReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProjectPackageWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ProjectTimestamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TolvoProjectManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TolvoXMLProjectDataProvider.cpp)
target_link_libraries(Common PRIVATE EXPAT::EXPAT)
