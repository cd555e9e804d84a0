#pragma once

// The chat commands (chat_create, chat_list, chat_messages,
// chat_send_message, chat_set_model, chat_set_scope,
// chat_set_auto_approve_gets, chat_cancel, chat_destroy) and the send path
// that starts one agent turn per message.

#include <memory>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/chat/chat_state.hpp"
#include "velmora/llm/resolver.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::commands {

// The chats' collaborators: models through `resolver`, the history settings
// from config.toml and the environment, file work on `pool`.
chat::ChatServices chat_services(std::shared_ptr<const llm::ProviderResolver> resolver, runtime::BlockingPool& pool);

void register_chat_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
