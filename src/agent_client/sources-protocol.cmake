# Wire protocol: value types, message builders, inbound parser, trace lines, line splitting.
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerDynamicToolCallRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerJSONValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerLineSplitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTraceBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTraceEvent.cpp)
