#include "QuenstrelDeckPlugin.h"

void QuenstrelDeckPlugin::OnKeyDown(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnKeyUp(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnTouchTap(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnDialRotate(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnDialDown(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnDialUp(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnWillAppear(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnWillDisappear(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
void QuenstrelDeckPlugin::OnDeviceDidConnect(const std::string&, const nlohmann::json&) {}
void QuenstrelDeckPlugin::OnDeviceDidDisconnect(const std::string&) {}
void QuenstrelDeckPlugin::OnPropertyInspectorDidAppear(const std::string&, const std::string&, const std::string&) {}
void QuenstrelDeckPlugin::OnPropertyInspectorDidDisappear(const std::string&, const std::string&, const std::string&) {}
void QuenstrelDeckPlugin::OnSendToPlugin(const std::string&, const std::string&, const nlohmann::json&, const std::string&) {}
