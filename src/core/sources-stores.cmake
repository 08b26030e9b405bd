# Router and prompts, conversation log, history, memory and workspace settings stores.
list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexPromptBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationHistoryRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationHistoryRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationHistoryStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversationLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinCommandAction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinCommandRouter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinMemoryInstructions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinMemoryStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrivateFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSettingsStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSettingsStore.h
)
