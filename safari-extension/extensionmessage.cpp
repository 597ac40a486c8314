/*
 * Stores the dictionaries of a message tree as a plain vector of entries, so each lookup is a
 * linear scan, and compares whole trees by letting the two equality operators call each other on
 * nested values.
 */
#include "extensionmessage.h"

#include <algorithm>

namespace safari {

Map::Map(std::initializer_list<MapEntry> entries)
{
    for (const MapEntry &entry : entries)
        set(entry.key, entry.value);
}

const Value *Map::find(std::string_view key) const
{
    const auto it = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                 [key](const MapEntry &entry) { return entry.key == key; });
    return it == m_entries.cend() ? nullptr : &it->value;
}

void Map::set(std::string key, Value value)
{
    for (MapEntry &entry : m_entries) {
        if (entry.key == key) {
            entry.value = std::move(value);
            return;
        }
    }
    m_entries.push_back(MapEntry{std::move(key), std::move(value)});
}

bool operator==(const Map &a, const Map &b)
{
    if (a.m_nonStringKey != b.m_nonStringKey || a.m_entries.size() != b.m_entries.size())
        return false;
    // Keys are unique within a map, so with equal sizes a one-way check is enough: {a, b} against
    // {a, c} already fails at b.
    return std::all_of(a.m_entries.cbegin(), a.m_entries.cend(), [&b](const MapEntry &entry) {
        const Value *other = b.find(entry.key);
        return other && *other == entry.value;
    });
}

bool operator==(const Value &a, const Value &b)
{
    return a.m_data == b.m_data;
}

} // namespace safari
