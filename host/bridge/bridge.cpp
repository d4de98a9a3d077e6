// The thread's bridge slot, its states, and the one-request algorithm.
#include "host/bridge/bridge.hpp"

#include <utility>

namespace zarn_derive::bridge {

namespace {
thread_local Bridge* BRIDGE_STATE = nullptr;
}  // namespace

Bridge::~Bridge() { release(cached_); }

CompilerPanic::~CompilerPanic() = default;

Buffer Bridge::take_cached() noexcept { return std::exchange(cached_, empty_buffer()); }

State state() noexcept {
  if (BRIDGE_STATE == nullptr) return State::NotConnected;
  return BRIDGE_STATE->in_use() ? State::InUse : State::Connected;
}

bool connected() noexcept { return BRIDGE_STATE != nullptr; }

Bridge& usable_bridge() {
  Bridge* bridge = BRIDGE_STATE;
  if (bridge == nullptr) panic(kOutside);
  if (bridge->in_use()) panic(kInUse);
  return *bridge;
}

RestoreOnDrop::RestoreOnDrop(Bridge* bridge) noexcept : previous_(std::exchange(BRIDGE_STATE, bridge)) {}

RestoreOnDrop::~RestoreOnDrop() { BRIDGE_STATE = previous_; }

Request::Request(Op op) : bridge_(&usable_bridge()) {
  bridge_->in_use_ = true;
  buffer_ = bridge_->take_cached();
  buffer_.len = 0;
  try {
    const Prefix& p = prefix(op);
    reserve(buffer_, sizeof p.bytes);
    for (uint8_t i = 0; i < p.len; ++i) buffer_.data[buffer_.len + i] = p.bytes[i];
    buffer_.len += p.len;
  } catch (...) {
    finish();
    throw;
  }
}

Request::~Request() {
  if (!finished_) finish();
}

void Request::finish() noexcept {
  finished_ = true;
  Buffer stand_in = std::exchange(bridge_->cached_, std::exchange(buffer_, empty_buffer()));
  stand_in.drop(stand_in);
  bridge_->in_use_ = false;
}

Reader Request::send() {
  Buffer request = std::exchange(buffer_, empty_buffer());
  buffer_ = bridge_->dispatch_(bridge_->env_, request);
  // The reader must stay valid after `finish` moves the buffer back into the
  // bridge: it points at the reply's memory, which the move does not touch.
  Reader reader(buffer_.data, buffer_.len);
  if (reader.present()) return reader;
  failed(reader);
}

void Request::failed(Reader& reply) {
  Maybe<std::string> text;
  if (reply.present()) text.emplace(reply.text());
  finish();
  throw CompilerPanic(std::move(text));
}

}  // namespace zarn_derive::bridge
