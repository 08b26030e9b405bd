# Router, prompts, conversation log and the per-user stores.
kestrin_test(core_stores_tests
  LABELS unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodexPromptBuilderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConversationHistoryStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConversationLogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KestrinCommandRouterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KestrinMemoryStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSettingsStoreTest.cpp
  LIBS kestrin_core)
