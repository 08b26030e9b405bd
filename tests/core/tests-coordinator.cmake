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

# The coordinator's approvals and stop through the real agent executor, against the scripted
# fake peer as a real child process.
kestrin_test(coordinator_agent_tests
  LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompanionAgentApprovalTest.cpp
  LIBS kestrin_core kestrin_voice_api kestrin_ui_api
  ENVIRONMENT "KESTRIN_FAKE_PEER=$<TARGET_FILE:fake-codex-app-server>"
  TIMEOUT 180)
target_include_directories(coordinator_agent_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
add_dependencies(coordinator_agent_tests fake-codex-app-server)
