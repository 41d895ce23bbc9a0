/*
 * Decodes a JSON payload into an InputMessage in one streaming pass, without building a document
 * tree. DecodeInputMessage repairs surrogate escapes and runs the parser, whose callbacks land in
 * MessageHandler. The handler tracks the nesting depth and the current member, and its value()
 * routes a value to the message, to the modifiers or to nowhere. A value of the wrong type stops
 * the parse with the handler's own error text, which wins over the parser's. DecodeForQueue wraps
 * all this and turns exceptions into a parse error.
 */
#include "session/message_codec.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "base/json_escapes.h"
#include "base/utf8_text.h"

namespace orvanta {
namespace {

namespace json = boost::json;

enum class Field {
  kUnknown,
  kType,
  kAction,
  kX,
  kY,
  kButton,
  kDeltaY,
  kKey,
  kCode,
  kModifiers,
  kEvent,
  kMessage,
  kText,
};

// Names are compared after FoldMemberName, so the table must hold the folded spelling: "deltay"
// here, although FieldName reports "deltaY". An unlisted name gives kUnknown, whose value is
// skipped.
Field LookupField(std::string_view name) {
  struct Entry {
    const char* name;
    Field field;
  };
  static constexpr Entry kFields[] = {
      {"type", Field::kType},   {"action", Field::kAction},   {"x", Field::kX},
      {"y", Field::kY},         {"button", Field::kButton},   {"deltay", Field::kDeltaY},
      {"key", Field::kKey},     {"code", Field::kCode},       {"modifiers", Field::kModifiers},
      {"event", Field::kEvent}, {"message", Field::kMessage}, {"text", Field::kText},
  };
  std::string folded = FoldMemberName(name);
  for (const Entry& e : kFields) {
    if (folded == e.name) return e.field;
  }
  return Field::kUnknown;
}

const char* FieldName(Field f) {
  switch (f) {
    case Field::kType:
      return "type";
    case Field::kAction:
      return "action";
    case Field::kX:
      return "x";
    case Field::kY:
      return "y";
    case Field::kButton:
      return "button";
    case Field::kDeltaY:
      return "deltaY";
    case Field::kKey:
      return "key";
    case Field::kCode:
      return "code";
    case Field::kModifiers:
      return "modifiers";
    case Field::kEvent:
      return "event";
    case Field::kMessage:
      return "message";
    case Field::kText:
      return "text";
    case Field::kUnknown:
      break;
  }
  return "?";
}

// Null means that the field is not text, which member() uses to choose its branch. A new text
// field missing here would fall through to the end of member() and be refused with "expected an
// object".
std::string* TextField(InputMessage* msg, Field f) {
  switch (f) {
    case Field::kType:
      return &msg->Type;
    case Field::kAction:
      return &msg->Action;
    case Field::kKey:
      return &msg->Key;
    case Field::kCode:
      return &msg->Code;
    case Field::kEvent:
      return &msg->Event;
    case Field::kMessage:
      return &msg->Message;
    case Field::kText:
      return &msg->Text;
    default:
      return nullptr;
  }
}

double* FloatField(InputMessage* msg, Field f) {
  switch (f) {
    case Field::kX:
      return &msg->X;
    case Field::kY:
      return &msg->Y;
    case Field::kDeltaY:
      return &msg->DeltaY;
    default:
      return nullptr;
  }
}

// What a JSON value event carries, for the type checks.
enum class Kind { kString, kInt64, kUint64, kDouble, kBool, kNull, kObject, kArray };

// The three number kinds share one wording, and the articles let the result fit into "holds a
// number, expected a string".
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kString:
      return "a string";
    case Kind::kInt64:
    case Kind::kUint64:
    case Kind::kDouble:
      return "a number";
    case Kind::kBool:
      return "a boolean";
    case Kind::kNull:
      return "null";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
  }
  return "?";
}

// SAX handler filling one InputMessage. Depth 0 is the document, depth 1 the
// members of the message object, depth 2 the entries of "modifiers" (when
// `in_modifiers_`) or anything nested inside a skipped member.
class MessageHandler {
 public:
  // The parser requires these limits of its handler; the largest size_t leaves the payload's own
  // size as the practical bound.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit MessageHandler(InputMessage* msg) : msg_(msg) {}

  const std::string& Error() const { return error_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  // The modifiers object bypasses value(), because member() refuses any object. Clearing first
  // makes a repeated "modifiers" member replace the earlier one instead of merging with it. Other
  // objects are judged at their parent's depth, before the increment.
  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 1 && field_ == Field::kModifiers) {
      msg_->Modifiers.clear();
      in_modifiers_ = true;
    } else if (!value(Kind::kObject, ec)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    // Objects and arrays inside "modifiers" are refused, so the first return to depth 1 is the end
    // of the modifiers object itself.
    if (depth_ == 1) in_modifiers_ = false;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (!value(Kind::kArray, ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  // The parser may deliver a key in pieces; on_key receives the last one. Strings and numbers are
  // collected the same way.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    key_.append(s.data(), s.size());
    // Keys nested in a skipped member change nothing: in {"extra":{"x":5}} the "x" arrives at
    // depth 2, so X keeps its value. Modifier names are repaired but not folded, so their case
    // matters.
    if (depth_ == 1) {
      field_ = LookupField(key_);
    } else if (depth_ == 2 && in_modifiers_) {
      modifier_ = SanitizeUtf8(key_);
    }
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    text_.append(s.data(), s.size());
    bool ok = value(Kind::kString, ec);
    // Cleared only after value(), which reads the text, and also for skipped strings, or their
    // text would lead the next one.
    text_.clear();
    return ok;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, json::string_view s, json::error_code& ec) {
    int_ = i;
    return number(Kind::kInt64, s, ec);
  }
  bool on_uint64(uint64_t, json::string_view s, json::error_code& ec) { return number(Kind::kUint64, s, ec); }
  bool on_double(double, json::string_view s, json::error_code& ec) { return number(Kind::kDouble, s, ec); }

  bool on_bool(bool b, json::error_code& ec) {
    bool_ = b;
    return value(Kind::kBool, ec);
  }
  bool on_null(json::error_code& ec) { return value(Kind::kNull, ec); }

  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // The code set here only has to signal an error, since DecodeInputMessage reports error_ in its
  // place.
  bool fail(std::string text, json::error_code& ec) {
    error_ = std::move(text);
    ec = json::error::syntax;
    return false;
  }

  bool wrongKind(Kind k, const char* wanted, json::error_code& ec) {
    return fail(std::string("member \"") + FieldName(field_) + "\" holds " + KindName(k) + ", expected " + wanted, ec);
  }

  // Completes the literal before value() runs, because member() converts number_ rather than the
  // parser's own result.
  bool number(Kind k, json::string_view last, json::error_code& ec) {
    number_.append(last.data(), last.size());
    bool ok = value(k, ec);
    number_.clear();
    return ok;
  }

  // A value is starting or complete (any but the "modifiers" object): the
  // payload itself, a member of the message, an entry of "modifiers", or
  // something nested inside a skipped member.
  bool value(Kind k, json::error_code& ec) {
    if (depth_ == 0) {
      // A null payload is accepted and leaves the message at its defaults.
      if (k == Kind::kObject || k == Kind::kNull) return true;
      return fail(std::string("payload is ") + KindName(k) + ", not an object", ec);
    }
    if (depth_ == 1) return member(k, ec);
    if (depth_ == 2 && in_modifiers_) return modifierEntry(k, ec);
    return true;
  }

  // A value of the message object's member `field_`.
  bool member(Kind k, json::error_code& ec) {
    if (field_ == Field::kUnknown) return true;
    // Null counts as absent and keeps an earlier duplicate: {"x":3,"x":null} leaves X at 3. Only
    // the modifiers are emptied by it.
    if (k == Kind::kNull) {
      if (field_ == Field::kModifiers) msg_->Modifiers.clear();
      return true;
    }
    if (std::string* text = TextField(msg_, field_)) {
      if (k != Kind::kString) return wrongKind(k, "a string", ec);
      *text = SanitizeUtf8(text_);
      return true;
    }
    if (double* number = FloatField(msg_, field_)) {
      if (k != Kind::kInt64 && k != Kind::kUint64 && k != Kind::kDouble) {
        return wrongKind(k, "a number", ec);
      }
      // Re-read the literal so the value is correctly rounded.
      double value = std::strtod(number_.c_str(), nullptr);
      // strtod gives infinity for a literal too large for a double, such as 1e999; refusing it
      // keeps the coordinates finite.
      if (!std::isfinite(value)) {
        return fail(std::string("member \"") + FieldName(field_) + "\" is out of range", ec);
      }
      *number = value;
      return true;
    }
    // The parser's kind decides: 1 arrives as kInt64 and is stored, 1.0 as kDouble and is refused,
    // and 9223372036854775808, one above the int64 maximum, as kUint64 and is refused.
    if (field_ == Field::kButton) {
      if (k == Kind::kInt64) {
        msg_->Button = int_;
        return true;
      }
      if (k == Kind::kUint64) return fail("member \"button\" is out of range", ec);
      if (k == Kind::kDouble) return fail("member \"button\" is not an integer", ec);
      return wrongKind(k, "an integer", ec);
    }
    // field_ == Field::kModifiers; objects are handled in on_object_begin.
    return wrongKind(k, "an object", ec);
  }

  bool modifierEntry(Kind k, json::error_code& ec) {
    if (k == Kind::kBool) {
      msg_->Modifiers[modifier_] = bool_;
      return true;
    }
    // Null records the modifier as false instead of skipping it, so it also overrides an earlier
    // true for the same name.
    if (k == Kind::kNull) {
      msg_->Modifiers[modifier_] = false;
      return true;
    }
    return fail(std::string("an entry of \"modifiers\" holds ") + KindName(k) + ", expected a boolean", ec);
  }

  // Not owned; it must outlive the parser that holds this handler.
  InputMessage* msg_;
  int depth_ = 0;
  bool in_modifiers_ = false;
  Field field_ = Field::kUnknown;
  std::string modifier_;
  std::string key_;
  std::string text_;
  std::string number_;
  // Current only during a kInt64 value; the other number kinds leave the previous integer here.
  int64_t int_ = 0;
  bool bool_ = false;
  std::string error_;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// On failure *msg may hold the members read before the error, so it is meaningful only when this
// returns true. On success *err is left untouched.
bool DecodeInputMessage(std::string_view payload, InputMessage* msg, std::string* err) {
  *msg = InputMessage{};
  json::parse_options options;
  // Strings are checked and repaired by SanitizeUtf8 instead, so that a stray
  // byte costs one U+FFFD rather than the whole message.
  options.allow_invalid_utf8 = true;
  // The limit covers skipped members too; Boost.JSON's default of 32 would refuse a message for
  // deep nesting in a member that is ignored.
  options.max_depth = 10000;
  json::basic_parser<MessageHandler> parser(options, msg);
  // A string cut inside a surrogate pair is valid JSON that the parser
  // refuses; its lone half becomes U+FFFD instead.
  std::string repaired;
  payload = ReplaceLoneSurrogateEscapes(payload, &repaired);
  json::error_code ec;
  // The false says that no more input follows, so a truncated document is an error. Parsing stops
  // after the top-level value, which leaves the rest to the scan below: a trailing newline passes,
  // a second value does not.
  size_t used = parser.write_some(false, payload.data(), payload.size(), ec);
  if (ec) {
    const std::string& own = parser.handler().Error();
    *err = own.empty() ? "invalid JSON: " + ec.message() : own;
    return false;
  }
  for (size_t i = used; i < payload.size(); ++i) {
    if (!IsJsonSpace(payload[i])) {
      *err = "invalid JSON: unexpected data after the top-level value";
      return false;
    }
  }
  ClassifyMessage(*msg);
  return true;
}

QueuedMessage DecodeForQueue(const std::string& payload) {
  QueuedMessage m;
  // Counts the payload as received, before surrogate escapes are replaced.
  m.payloadBytes = payload.size();
  try {
    m.decoded = DecodeInputMessage(payload, &m.message, &m.parseError);
  } catch (const std::exception& e) {
    m.decoded = false;
    m.parseError = e.what();
  }
  return m;
}

}  // namespace orvanta
