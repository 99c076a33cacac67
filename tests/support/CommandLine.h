#pragma once

#include "shell/Arguments.h"

#include <string>
#include <utility>
#include <vector>

// Stores a command line in the argument store and keeps its vector alive as long as it lives.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> args) : storage_(std::move(args))
    {
        for (std::string& a : storage_)
            pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
        saveArguments(static_cast<int>(storage_.size()), pointers_.data());
    }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};
