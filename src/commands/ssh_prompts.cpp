/*
 * Lets blocking SSH callbacks put a question to the page and wait for its answer. A callback made
 * by one of the two bridge functions asks through the shared prompt tables under the prompt's host
 * and port, sends the prompt as JSON with an event, and holds its thread until a reply or a stop
 * request. The reply arrives through a registered command, which must name the same host and port
 * and uses the same table.
 */
#include "velmora/commands/ssh_prompts.hpp"

#include "velmora/commands/app_state.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "velmora/json/reply.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {
namespace {

// Runs one wait for the page on a private io_context of the calling thread.
// Nothing when the caller gave up first: its entry stays in the table, and
// an answer that comes later finds the wait gone.
template <class T>
std::optional<Result<T>> wait_for_page(boost::asio::awaitable<Result<T>> asking, const std::stop_token& stop) {
  boost::asio::io_context io;
  // Keeps io from running out of work and stopping; run_one_for would then return at once and the
  // loop below would spin.
  auto guard = boost::asio::make_work_guard(io);
  auto outcome = boost::asio::co_spawn(io, std::move(asking), boost::asio::use_future);
  while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (stop.stop_requested()) return std::nullopt;
    // The short slice bounds how long a stop request goes unseen: with no handler to run, the
    // token is checked again after 50 ms.
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return outcome.get();
}

// The payload as the page receives it, written by its record's table.
template <class Record>
nlohmann::json record_json(const Record& payload) {
  return nlohmann::json::parse(json::encode_event_payload(payload).value_or("null"));
}

}  // namespace

nlohmann::json host_key_prompt_json(const ssh::HostKeyPrompt& prompt) {
  return record_json(session::HostKeyPrompt{prompt.host, prompt.port, prompt.fingerprint, prompt.algorithm,
                                            prompt.previous_fingerprint});
}

nlohmann::json kbi_request_json(const ssh::KbiPromptRequest& request) {
  session::KbiRequest payload{request.host, request.port, request.username, request.name, request.instruction, {}};
  for (const auto& p : request.prompts) payload.prompts.push_back({p.text, p.echo});
  return record_json(payload);
}

ssh::HostKeyConfirm host_key_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events, std::stop_token stop) {
  // The callback shares ownership of the tables but holds events by reference, so events must
  // outlive it.
  return [tables = std::move(tables), &events, stop = std::move(stop)](const ssh::HostKeyPrompt& prompt) {
    auto outcome = wait_for_page(ask(tables->host_keys, bridge::Endpoint{prompt.host, prompt.port}, events,
                                     bridge::k_host_key_prompt, host_key_prompt_json(prompt)),
                                 stop);
    // A stop request and a failed ask both leave the second member empty; otherwise the page's
    // value passes through.
    if (!outcome || !*outcome) return ssh::HostKeyAnswer{true, std::nullopt};
    return ssh::HostKeyAnswer{true, **outcome};
  };
}

ssh::KbiPromptFn kbi_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events, std::stop_token stop) {
  return [tables = std::move(tables), &events, stop = std::move(stop)](const ssh::KbiPromptRequest& request) {
    auto outcome = wait_for_page(
        ask(tables->kbi, bridge::Endpoint{request.host, request.port}, events, k_kbi_prompt, kbi_request_json(request)), stop);
    ssh::KbiAnswer answer;
    // The layers are tested from the outside in: no outcome after a stop, an error from the ask,
    // then the empty KbiReply that cancel_kbi sends.
    if (!outcome || !*outcome || !**outcome) return answer;  // cancelled, replaced, or given up
    // Set before the loop, so a reply with zero texts still gives a present, empty list, unlike a
    // cancelled one.
    answer.answers.emplace();
    for (auto& text : ***outcome) {
      answer.answers->emplace_back(text);
      // Overwrites the reply's text once it has been handed on, so this must stay after
      // emplace_back.
      std::fill(text.begin(), text.end(), '\0');
    }
    return answer;
  };
}

void register_ssh_prompt_commands(bridge::CommandRegistry& registry) {
  registry.task("verify_host_key", [](AppState& state, VerifyHostKeyArgs args) -> boost::asio::awaitable<Result<void>> {
    co_return answer(state.ssh_prompts->host_keys, bridge::Endpoint{args.host, args.port}, args.trust, bridge::k_verify_host_key);
  });
  registry.task("submit_kbi_answers",
                [](AppState& state, SubmitKbiAnswersArgs args) -> boost::asio::awaitable<Result<void>> {
                  co_return answer(state.ssh_prompts->kbi, bridge::Endpoint{args.host, args.port},
                                   bridge::KbiReply(std::move(args.answers)), bridge::k_submit_kbi_answers);
                });
  registry.task("cancel_kbi", [](AppState& state, CancelKbiArgs args) -> boost::asio::awaitable<Result<void>> {
    co_return answer(state.ssh_prompts->kbi, bridge::Endpoint{args.host, args.port}, bridge::KbiReply(), bridge::k_cancel_kbi);
  });
}


}  // namespace velmora::commands
