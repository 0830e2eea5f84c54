# The module graph is enforced by the include folders each module target
# sees (see the top-level CMakeLists.txt). These tests prove it: each builds
# a probe in a module's context that includes first a header the module may
# see, then one it must not see, and passes only when the compiler stops at
# the second one for want of the file. A probe that compiles, or fails for
# any other reason, fails its test.
#   tolvo_add_layering_check(<module target> ALLOWED <header> FORBIDDEN <header>)
function(tolvo_add_layering_check module)
  cmake_parse_arguments(ARG "" "ALLOWED;FORBIDDEN" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${ARG_FORBIDDEN}" stem)
  set(probe LayeringProbe_${module}_${stem})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layering/${probe}.cpp)
  file(CONFIGURE OUTPUT ${source}
    CONTENT "#include <${ARG_ALLOWED}>\n#include <${ARG_FORBIDDEN}>\n")
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${source})
  tolvo_syntax_only(${probe})
  target_link_libraries(${probe} PRIVATE ${module})
  add_test(NAME Layering.${module}CannotInclude_${stem}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  string(REGEX REPLACE "([.+])" "\\\\\\1" forbidden "${ARG_FORBIDDEN}")
  # Probes share the build tree's ninja state, so they run one at a time.
  set_tests_properties(Layering.${module}CannotInclude_${stem} PROPERTIES
    # GCC's wording, then clang's.
    PASS_REGULAR_EXPRESSION "${forbidden}: No such file or directory;'${forbidden}' file not found"
    RESOURCE_LOCK build-tree
    TIMEOUT 120)
endfunction()

# One probe per edge a careless include would most likely cross.
tolvo_add_layering_check(Logger         ALLOWED Logger/SeverityLogger.h  FORBIDDEN Common/IJSONObject.h)
tolvo_add_layering_check(TolvoContracts ALLOWED Common/IJSONObject.h     FORBIDDEN OCAModel/IOcaRoot.h)
tolvo_add_layering_check(OcaModel       ALLOWED Common/IJSONObject.h     FORBIDDEN Common/DeviceID.h)
tolvo_add_layering_check(VellNetworkLib ALLOWED Vell/Message.h           FORBIDDEN Common/DeviceID.h)
tolvo_add_layering_check(Common         ALLOWED DeviceLayer/IDeviceManager.h FORBIDDEN DeviceLayer/DeviceLayerImpl.h)
tolvo_add_layering_check(Common         ALLOWED Common/IDevice.h         FORBIDDEN BackendAPI/API.h)
tolvo_add_layering_check(DeviceLayer    ALLOWED Common/IDevice.h         FORBIDDEN Serialization/JSONText.h)
tolvo_add_layering_check(BackendAPI     ALLOWED Common/IDevice.h         FORBIDDEN DeviceLayer/DeviceLayerImpl.h)
tolvo_add_layering_check(BackendAPI     ALLOWED Serialization/JSONText.h FORBIDDEN BackendService/HttpServer.h)
tolvo_add_layering_check(VellDevice_Core ALLOWED VellExtension/Core/VellManager.h FORBIDDEN DeviceLayer/DeviceLayerImpl.h)
tolvo_add_layering_check(Common         ALLOWED Common/IExtension.h      FORBIDDEN VellExtension/Core/VellManager.h)

# The areas of the device extension, layered as modules are: one probe per
# edge that an include would most likely cross backwards.
tolvo_add_layering_check(VellDevice_Messages ALLOWED VellExtension/Messages/AckRecord.h
  FORBIDDEN VellExtension/Items/BaseVellItem.h)
tolvo_add_layering_check(VellDevice_Models ALLOWED VellExtension/Models/ModelTraits.h
  FORBIDDEN VellExtension/Instance/VellDeviceInstance.h)
tolvo_add_layering_check(VellDevice_Items ALLOWED VellExtension/Items/BaseVellItem.h
  FORBIDDEN VellExtension/Core/VellManager.h)
tolvo_add_layering_check(VellDevice_Items ALLOWED VellExtension/Items/VellBlock.h
  FORBIDDEN VellExtension/Instance/VellDeviceInstance.h)
tolvo_add_layering_check(VellDevice_Generic ALLOWED VellExtension/Generic/VellStringSensor.h
  FORBIDDEN VellExtension/Channel/BaseVellAmpChannelItem.h)
tolvo_add_layering_check(VellDevice_Channel ALLOWED VellExtension/Channel/BaseVellAmpChannelItem.h
  FORBIDDEN VellExtension/Ohmwatch/VellOhmwatch.h)
tolvo_add_layering_check(VellDevice_Status ALLOWED VellExtension/Status/BaseVellStatus.h
  FORBIDDEN VellExtension/Instance/VellDeviceInstance.h)
tolvo_add_layering_check(VellDevice_Ohmwatch ALLOWED VellExtension/Ohmwatch/VellOhmwatch.h
  FORBIDDEN VellExtension/Trees/VellAmpChannel.h)
tolvo_add_layering_check(VellDevice_Instance ALLOWED VellExtension/Instance/VellDeviceInstance.h
  FORBIDDEN VellExtension/Trees/VellDeviceFactories.h)
tolvo_add_layering_check(VellDevice_Trees ALLOWED VellExtension/Trees/VellDeviceFactories.h
  FORBIDDEN VellExtension/Core/VellManager.h)
tolvo_add_layering_check(NTAdaptationLayer ALLOWED NTAL/Base/INTALFrame.h FORBIDDEN VellExtension/Core/VellManager.h)
tolvo_add_layering_check(NTAdaptationLayer ALLOWED NTAL/Base/INTALFrame.h FORBIDDEN BackendService/HttpServer.h)

# The areas of the adaptation layer, layered as the extension's are: one probe
# per edge that an include would most likely cross backwards.
tolvo_add_layering_check(NTAL_Base ALLOWED NTAL/Base/INTALFrame.h
  FORBIDDEN NTAL/Properties/INeskOcaProperty.h)
tolvo_add_layering_check(NTAL_Base ALLOWED NTAL/Base/ProjectStoreRecallError.h
  FORBIDDEN NTAL/Face/NTAdaptationLayer.h)
tolvo_add_layering_check(NTAL_Properties ALLOWED NTAL/Properties/NeskOcaProperty.h
  FORBIDDEN NTAL/Events/NTALDeviceInstanceEventProxy.h)
tolvo_add_layering_check(NTAL_Properties ALLOWED NTAL/Properties/NeskOcaPropertyFactory.h
  FORBIDDEN NTAL/Channel/NTALChannel.h)
tolvo_add_layering_check(NTAL_Events ALLOWED NTAL/Events/NTALDeviceInstanceEventProxy.h
  FORBIDDEN NTAL/Channel/NTALChannel.h)
tolvo_add_layering_check(NTAL_Channel ALLOWED NTAL/Channel/NTALChannel.h
  FORBIDDEN NTAL/Frame/NTALFrame.h)
tolvo_add_layering_check(NTAL_Frame ALLOWED NTAL/Frame/NTALFrame.h
  FORBIDDEN NTAL/Adapter/TolvoModelAdapter.h)
tolvo_add_layering_check(NTAL_Frame ALLOWED NTAL/Frame/NTALFrame.h
  FORBIDDEN NTAL/Configuration/NeskConfiguration.h)
tolvo_add_layering_check(NTAL_Configuration ALLOWED NTAL/Configuration/NeskConfiguration.h
  FORBIDDEN NTAL/Adapter/TolvoModelAdapter.h)
tolvo_add_layering_check(NTAL_Configuration ALLOWED NTAL/Configuration/ImpedanceSweepHistoryReport.h
  FORBIDDEN NTAL/Frame/NTALFrame.h)
tolvo_add_layering_check(NTAL_Legacy ALLOWED NTAL/Legacy/NeskXMLProjectDataProvider.h
  FORBIDDEN NTAL/Adapter/TolvoModelAdapter.h)
tolvo_add_layering_check(NTAL_Adapter ALLOWED NTAL/Adapter/TolvoModelAdapter.h
  FORBIDDEN NTAL/Face/NTAdaptationLayer.h)
tolvo_add_layering_check(NTAL_Adapter ALLOWED NTAL/Adapter/TolvoModelAdapter.h
  FORBIDDEN NTAL/Legacy/NeskXMLProjectDataProvider.h)

# The areas of the adaptation layer link only along the module map's edges
# (ntal_area_edges in NTAdaptationLayer/CMakeLists.txt), whatever the kind of
# link and wherever it is made: the layer's folder, configured alone in a
# throw-away project (NTAdaptationLayer/AreaLinksProbe), passes as it is and
# stops, naming the area and the link, with one forbidden link more.
#   tolvo_add_area_links_check(<name> [<Area> <PUBLIC|PRIVATE|INTERFACE> <Area>])
function(tolvo_add_area_links_check name)
  list(JOIN ARGN " " link)
  add_test(NAME Layering.NTALAreaLinks_${name}
    COMMAND ${CMAKE_COMMAND} --fresh -S ${CMAKE_CURRENT_SOURCE_DIR}/NTAdaptationLayer/AreaLinksProbe
      -B ${CMAKE_CURRENT_BINARY_DIR}/layering/AreaLinks_${name} -G ${CMAKE_GENERATOR}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DTOLVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      "-DTOLVO_EXTRA_LINK=${link}")
  set_tests_properties(Layering.NTALAreaLinks_${name} PROPERTIES TIMEOUT 120)
  if(ARGN)
    list(GET ARGN 0 area)
    list(GET ARGN 2 linked)
    set_tests_properties(Layering.NTALAreaLinks_${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "NTAL area ${area} links NTAL_${linked}, which the module map does not")
  endif()
endfunction()
tolvo_add_area_links_check(AsDeclared)
# Configuration is declared after Frame, and sees Base only.
tolvo_add_area_links_check(ConfigurationToFramePrivately Configuration PRIVATE Frame)
tolvo_add_area_links_check(FrameToAdapterPublicly Frame PUBLIC Adapter)
# Past the areas between them, as an interface link.
tolvo_add_area_links_check(FaceToFrameAsInterface Face INTERFACE Frame)

# The legacy device data importer sits above the extension's areas whose
# items it writes, and below the extension root and the server's modules.
tolvo_add_layering_check(NeskDataImporter ALLOWED VellExtension/Ohmwatch/VellOhmwatch.h
  FORBIDDEN VellExtension/Core/VellManager.h)
tolvo_add_layering_check(NeskDataImporter ALLOWED VellExtension/Instance/VellNeskDataImporter.h
  FORBIDDEN NTAL/Legacy/NeskXMLProjectDataProvider.h)
