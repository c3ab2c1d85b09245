/*
 * Looks up a bridge function by name, runs it on JSON arguments and hands back one Outcome, and
 * also renders the whole table as text and as a short hash. dispatch finds the entry and then
 * either runs it on the caller's thread or queues it on the worker pool. Both ways go through
 * invoke_guarded, which checks nesting depth, parses the text, requires a list and only then calls
 * the entry's own decoder. Failures along that path become error outcomes carrying the function's
 * name.
 */
#include "bridge/function_table.h"

#include <cstdio>
#include <exception>

#include "bridge/worker_pool.h"
#include "common/json_limits.h"
#include "common/sha256.h"

namespace orvelle::bridge {

const Registry::Entry* Registry::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string Registry::description() const {
  std::string out;
  // The map iterates in name order, so the text, and with it the hash, does not depend on the
  // order of registration.
  for (const auto& [name, e] : entries_) out += e.signature + "\n";
  return out;
}

std::string Registry::hash() const {
  const std::array<uint8_t, 32> md = sha256(description());
  std::string hex;
  char buf[3];
  // Eight bytes at two digits each give 16 characters; buf holds two digits and the terminator.
  for (size_t i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

namespace detail {

std::optional<std::string> arity_error(const std::string& name, size_t want, size_t got) {
  if (got == want) return std::nullopt;
  return name + " takes " + std::to_string(want) + " argument" + (want == 1 ? "" : "s") + ", got " +
         std::to_string(got);
}

std::string argument_error(const std::string& name, size_t i, const std::string& arg, const std::string& error) {
  return name + ": argument " + std::to_string(i + 1) + " (`" + arg + "`): " + error;
}

}  // namespace detail

namespace {

// Refuses arguments nested deeper than the limit (the list itself is one level more), naming
// the argument, before anything is built from them.
std::optional<std::string> too_deep(const std::string& name, const Registry::Entry& entry,
                                    const std::string& args_text) {
  const auto member = json_depth_excess(args_text, kMaxJsonDepth + 1);
  if (!member) return std::nullopt;
  const std::string limit = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  // An argument can be named only if the text is a list. For anything else the message speaks of
  // the arguments as a whole.
  const size_t start = args_text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || args_text[start] != '[') return name + ": arguments " + limit;
  const std::string arg = *member < entry.arg_names.size() ? entry.arg_names[*member] : "arg" + std::to_string(*member);
  return name + ": argument " + std::to_string(*member + 1) + " (`" + arg + "`): " + limit;
}

Outcome invoke_guarded(const std::string& name, const Registry::Entry& entry, const std::string& args_text,
                       const std::shared_ptr<EventSink>& sink) {
  if (auto err = too_deep(name, entry, args_text)) return {false, *err};
  json args;
  try {
    args = json::parse(args_text);
  } catch (const json::exception& e) {
    // The reader's message ends with what it read last, which can be most of the text.
    return {false, name + ": arguments are not valid JSON: " + text_prefix(e.what(), 200)};
  }
  if (!args.is_array()) return {false, name + ": arguments must be a JSON list, got " + json_kind(args)};
  try {
    return entry.invoke(args, sink);
  } catch (const std::exception& e) {
    // Exceptions stop here, since one escaping a pooled job would end the process.
    return {false, name + ": internal error: " + e.what()};
  } catch (...) {
    return {false, name + ": internal error"};
  }
}

}  // namespace

void dispatch(const Registry& table, const char* function, const char* args_json,
              std::function<void(const Outcome&)> reply, std::shared_ptr<EventSink> sink) {
  const std::string name = function != nullptr ? function : "";
  const Registry::Entry* entry = table.find(name);
  if (entry == nullptr) {
    // Released before the reply, so for an unknown function the stream's end comes first.
    sink.reset();
    reply(
        {false, name.empty() ? std::string("no function named") : "unknown function `" + text_prefix(name, 80) + "`"});
    return;
  }
  std::string args_text = args_json != nullptr ? args_json : "[]";
  // A non-streaming function has no use for a sink: it runs without one, and the sink ends
  // after the reply.
  std::shared_ptr<EventSink> unused;
  if (!entry->streaming) unused = std::move(sink);
  if (entry->mode == Mode::Inline) {
    reply(invoke_guarded(name, *entry, args_text, sink));
    return;
  }
  // The job owns copies of the name and argument text, because the caller's pointers need not
  // outlive this call. The entry is held by pointer into the table.
  WorkerPool::instance().submit([name, entry, args_text = std::move(args_text), reply = std::move(reply),
                                 sink = std::move(sink), unused = std::move(unused)]() mutable {
    Outcome out = invoke_guarded(name, *entry, args_text, sink);
    // If no copy was kept, as when an argument failed to decode, the stream ends here, ahead of
    // the reply.
    sink.reset();  // the function kept its own copy if it streams on
    reply(out);
    unused.reset();
  });
}

}  // namespace orvelle::bridge
