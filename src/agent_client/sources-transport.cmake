# The line transport to the agent child: stdio over a real process, and an in-memory one for tests.
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerLineQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerMemoryTransport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerProcessReaper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerStdioTransport.cpp)
