// The service's browser pages, small Spanish HTML documents.
#pragma once

#include <string>

namespace devservice {

std::string register_page();
std::string panel_page();
std::string download_page(const std::string& version);

// The stand-in Google consent page: continue_url carries the code, cancel_url the refusal.
std::string consent_page(const std::string& email, const std::string& continue_url,
                         const std::string& cancel_url);
std::string authorization_error_page(const std::string& reason);

}  // namespace devservice
