// pair_index - wire name to ".hr" paths, with the reverse map that lets a
// path move between names when its line turns out to have changed.
#include "binkp/transfer/pair_index.h"

#include <algorithm>

void pair_index::start(std::string_view dir)
{
    reset();
    dir_.assign(dir);
    built_ = true;
}

void pair_index::reset()
{
    dir_.clear();
    built_ = false;
    by_name_.clear();
    name_of_.clear();
}

void pair_index::note(std::string_view name, const std::string &hr_path)
{
    auto known = name_of_.find(hr_path);
    if (known != name_of_.end()) {
        if (known->second == name)
            return;
        forget(hr_path);
    }
    std::string key(name);
    by_name_[key].push_back(hr_path);
    name_of_.emplace(hr_path, std::move(key));
}

void pair_index::forget(const std::string &hr_path)
{
    auto known = name_of_.find(hr_path);
    if (known == name_of_.end())
        return;
    auto list = by_name_.find(known->second);
    if (list != by_name_.end()) {
        auto &paths = list->second;
        paths.erase(std::remove(paths.begin(), paths.end(), hr_path), paths.end());
        if (paths.empty())
            by_name_.erase(list);
    }
    name_of_.erase(known);
}

std::vector<std::string> pair_index::paths_of(std::string_view name) const
{
    auto list = by_name_.find(std::string(name));
    return list == by_name_.end() ? std::vector<std::string>{} : list->second;
}
