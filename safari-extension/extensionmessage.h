#pragma once
// The native messages of the Safari web extension as the extension's shell hands them over:
// the request context's input items, each perhaps an extension item with a userInfo
// dictionary, and the small value trees inside. Plain C++ so that the shell of any system
// converts its own objects into these and the reply back.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace safari {

class Value;
struct MapEntry;

// A dictionary with string keys, in insertion order, each key once. A dictionary of the
// shell that also held keys of another type keeps its string-keyed entries here and is marked
// with hasNonStringKey(); such a dictionary is not a "dictionary with string keys".
class Map
{
public:
    Map() = default;
    Map(std::initializer_list<MapEntry> entries);

    // The value under `key`, or null when there is none.
    const Value *find(std::string_view key) const;
    // Sets `key` to `value`, replacing an earlier value under it.
    void set(std::string key, Value value);

    const std::vector<MapEntry> &entries() const { return m_entries; }
    std::size_t size() const;
    bool empty() const;

    bool hasNonStringKey() const { return m_nonStringKey; }
    void markNonStringKey() { m_nonStringKey = true; }

    // Same keys with equal values and the same mark; the order of the entries does not count.
    friend bool operator==(const Map &a, const Map &b);

private:
    std::vector<MapEntry> m_entries;
    bool m_nonStringKey = false;
};

using List = std::vector<Value>;

// One value of a message: null, a boolean, a number, a string, a list or a dictionary.
class Value
{
public:
    Value() = default; // null
    Value(bool b);
    Value(int n);
    Value(double n);
    Value(const char *s);
    Value(std::string s);
    Value(List list);
    Value(Map map);

    bool isNull() const { return std::holds_alternative<std::monostate>(m_data); }
    // Each of these is null unless the value holds that type.
    const bool *asBool() const { return std::get_if<bool>(&m_data); }
    const double *asNumber() const { return std::get_if<double>(&m_data); }
    const std::string *asString() const { return std::get_if<std::string>(&m_data); }
    const List *asList() const { return std::get_if<List>(&m_data); }
    const Map *asMap() const { return std::get_if<Map>(&m_data); }

    friend bool operator==(const Value &a, const Value &b);

private:
    std::variant<std::monostate, bool, double, std::string, List, Map> m_data;
};

struct MapEntry
{
    std::string key;
    Value value;
};

// Defined here, where every type of the tree is complete.
inline std::size_t Map::size() const { return m_entries.size(); }
inline bool Map::empty() const { return m_entries.empty(); }

inline Value::Value(bool b) : m_data(b) {}
inline Value::Value(int n) : m_data(static_cast<double>(n)) {}
inline Value::Value(double n) : m_data(n) {}
inline Value::Value(const char *s) : m_data(std::string(s)) {}
inline Value::Value(std::string s) : m_data(std::move(s)) {}
inline Value::Value(List list) : m_data(std::move(list)) {}
inline Value::Value(Map map) : m_data(std::move(map)) {}

// One input item of the request context.
struct InputItem
{
    // Whether the item is an extension item at all; only an extension item has a userInfo.
    bool isExtensionItem = false;
    // Its userInfo dictionary; empty when it has none.
    std::optional<Map> userInfo;
};

// One request of the web extension.
struct ExtensionRequest
{
    // The key under which the shell's messages sit in a userInfo dictionary (the system's
    // message key constant).
    std::string messageKey;
    std::vector<InputItem> inputItems;
};

} // namespace safari
