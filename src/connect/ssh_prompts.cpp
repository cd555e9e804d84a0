/*
 * Carries host-key and keyboard-interactive questions from a connection's blocking thread to the
 * page and brings the answers back. A bridge builds the event payload, starts an asynchronous wait
 * on the executor and blocks until it ends. Meanwhile a page command looks up the same table by
 * host and port and completes the entry, which wakes the wait. A requested stop cancels the wait,
 * and the bridge then returns without a reply from the user.
 */
#include "velmora/connect/ssh_prompts.hpp"

#include "velmora/connect/connect_state.hpp"
#include "velmora/connect/events.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "velmora/session/records.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::connect {
namespace {

// Runs one wait for the page on the runtime; the connection's thread that
// asks blocks until the answer or the stop, which cancels the wait and so
// drops its responder. Nothing when the wait was cancelled.
template <class T>
std::optional<Result<T>> wait_for_page(const boost::asio::any_io_executor& executor,
                                       boost::asio::awaitable<Result<T>> asking, const std::stop_token& stop) {
  // An attempt that has already stopped must not put a question on the page.
  if (stop.stop_requested()) return std::nullopt;
  // A cancellation signal is not thread-safe; the strand keeps its emit from running at the same
  // time as the wait it cancels.
  auto strand = boost::asio::make_strand(executor);
  // Shared, because the posted emit may run after this function has returned.
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  auto outcome = boost::asio::co_spawn(strand, std::move(asking),
                                       boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_future));
  // Posted behind the wait's start on the same strand, so it always finds the wait.
  std::stop_callback give_up(stop, [strand, signal] {
    // The callback runs on the thread that requests the stop, or right here in the constructor if
    // the stop came after the check above. Either way it only posts and leaves the emit to the
    // strand.
    boost::asio::post(strand, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
  });
  try {
    // Blocks the calling thread, so it must not be a thread the executor needs to run the wait;
    // with a single runtime thread the two would wait for each other forever.
    return outcome.get();
  } catch (const std::exception&) {
    // A cancelled wait surfaces as an exception from the future. Other exceptions of the wait end
    // the same way, as no answer.
    return std::nullopt;
  }
}

}  // namespace

session::HostKeyPrompt host_key_prompt_payload(const ssh::HostKeyPrompt& prompt, const HostKeySubject& subject) {
  // Filled by position, so the order must follow the record's fields; several neighbours are of
  // similar types, and a swap could compile unnoticed.
  return session::HostKeyPrompt{
      prompt.host,       prompt.port, prompt.fingerprint, prompt.algorithm, prompt.previous_fingerprint,
      subject.device_id, subject.hop};
}

session::KbiRequest kbi_request_payload(const ssh::KbiPromptRequest& request) {
  // The closing empty braces are the prompt list, which the loop fills in the server's order.
  session::KbiRequest payload{request.host, request.port, request.username, request.name, request.instruction, {}};
  for (const auto& p : request.prompts) payload.prompts.push_back({p.text, p.echo});
  return payload;
}

ssh::HostKeyConfirm host_key_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events,
                                    boost::asio::any_io_executor executor, std::stop_token stop,
                                    HostKeySubject subject) {
  // Owns copies of everything except events, which is held by reference and must outlive the
  // callback.
  return [tables = std::move(tables), &events, executor = std::move(executor), stop = std::move(stop),
          subject = std::move(subject)](const ssh::HostKeyPrompt& prompt) {
    // The text joins both fingerprints: a first-seen key A gives "A " with a trailing blank, and a
    // key A that replaces B gives "A B", so the two cases differ.
    auto outcome = wait_for_page(executor,
                                 ask_shared(tables->host_keys, bridge::Endpoint{prompt.host, prompt.port},
                                            prompt.fingerprint + " " + prompt.previous_fingerprint.value_or(""), events,
                                            bridge::k_host_key_prompt, page_events::host_key_confirm,
                                            host_key_prompt_payload(prompt, subject)),
                                 stop);
    if (!outcome || !*outcome) return ssh::HostKeyAnswer{true, std::nullopt};
    return ssh::HostKeyAnswer{true, **outcome};
  };
}

ssh::KbiPromptFn kbi_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events,
                            boost::asio::any_io_executor executor, std::stop_token stop) {
  return [tables = std::move(tables), &events, executor = std::move(executor),
          stop = std::move(stop)](const ssh::KbiPromptRequest& request) {
    auto outcome = wait_for_page(executor,
                                 ask(tables->kbi, bridge::Endpoint{request.host, request.port}, events, k_kbi_prompt,
                                     page_events::auth_kbi_request, kbi_request_payload(request)),
                                 stop);
    ssh::KbiAnswer answer;
    // Three layers can be empty: the optional when the wait was cancelled, the result when asking
    // failed, and the reply when the user cancelled. The answer then goes back without a list.
    if (!outcome || !*outcome || !**outcome) return answer;  // cancelled, replaced, or given up
    // Creates the list even for a round with no prompts, so that zero answers differ from a
    // cancelled round.
    answer.answers.emplace();
    for (auto& text : ***outcome) {
      answer.answers->emplace_back(text);
      // Overwrites the page's copy of the answer, which may be a password; this must come after
      // the copy above, or zeros would be sent.
      std::fill(text.begin(), text.end(), '\0');
    }
    return answer;
  };
}

namespace {

// A refusal is an answer too: trust=false completes the question instead of leaving it pending.
boost::asio::awaitable<Result<void>> verify_host_key(ConnectState& state, VerifyHostKeyArgs args) {
  co_return answer(state.prompts->host_keys, bridge::Endpoint{args.host, args.port}, args.trust,
                   bridge::k_verify_host_key);
}

// The reply holds a list even when it is empty, which keeps it apart from the reply of cancel_kbi.
boost::asio::awaitable<Result<void>> submit_kbi_answers(ConnectState& state, SubmitKbiAnswersArgs args) {
  co_return answer(state.prompts->kbi, bridge::Endpoint{args.host, args.port},
                   bridge::KbiReply(std::move(args.answers)), bridge::k_submit_kbi_answers);
}

// Answers with a reply that holds no list; kbi_bridge reads that as a cancelled round.
boost::asio::awaitable<Result<void>> cancel_kbi(ConnectState& state, CancelKbiArgs args) {
  co_return answer(state.prompts->kbi, bridge::Endpoint{args.host, args.port}, bridge::KbiReply(), bridge::k_cancel_kbi);
}

}  // namespace

// These names must match their rows in connect_command_rows.
void register_ssh_prompt_commands(bridge::CommandRegistry& registry) {
  registry.task("verify_host_key", &verify_host_key);
  registry.task("submit_kbi_answers", &submit_kbi_answers);
  registry.task("cancel_kbi", &cancel_kbi);
}

// Gives one entry per question in the same order, even if no character of a text is kept, because
// answers are matched to questions by position.
std::vector<session::KbiPrompt> sanitize_kbi_prompts(const std::vector<std::pair<std::string, bool>>& prompts) {
  std::vector<session::KbiPrompt> out;
  out.reserve(prompts.size());
  for (const auto& [text, echo] : prompts) out.push_back({ssh::sanitize_server_text(text), echo});
  return out;
}

std::vector<session::KbiPrompt> collect_kbi_prompts(const std::vector<ssh::KbiPrompt>& prompts) {
  std::vector<session::KbiPrompt> out;
  out.reserve(prompts.size());
  for (const auto& p : prompts) out.push_back({p.text, p.echo});
  return out;
}

}  // namespace velmora::connect
