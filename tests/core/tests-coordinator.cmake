# The coordinator against fakes of the voice pipeline, the overlay and the permission checks.
kestrin_test(coordinator_tests
  LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CompanionApprovalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompanionLifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CompanionRunStatusTest.cpp
  LIBS kestrin_core kestrin_voice_api kestrin_ui_api)
target_include_directories(coordinator_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

kestrin_test(coordinator_desktop_tests
  LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompanionPermissionsDesktopTest.cpp
  LIBS kestrin_core kestrin_platform_permissions
  TIMEOUT 120)
target_include_directories(coordinator_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
