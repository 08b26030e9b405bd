# The coordinator: run status, approvals, permissions, and the small shared operations.
list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CompanionDebugLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompanionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompanionManager.h
  ${CMAKE_CURRENT_LIST_DIR}/CompanionResponseTaskTracker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinRunStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinRunStatus.h
)
list(APPEND CORE_LIBS kestrin_agent_client kestrin_voice_api kestrin_ui_api)
