/*
 * Carries JSON text frames between the Stream Deck application and the plugin over a WebSocket
 * client. Attach comes first, since DispatchMessage drops everything while mPlugin is null. Run
 * then sets the handlers, connects and stays in the event loop, where OnOpen registers the plugin
 * and OnMessage hands text to DispatchMessage, which picks the plugin's handler by event name. The
 * outgoing commands each build a message and meet in Send, which posts the write to the loop's
 * thread. mHandleLock guards the handle and the running flag that both sides use.
 */
#include "DeckConnectionManager.h"

#include <exception>
#include <functional>

#include "DeckPluginBase.h"
#include "JsonReading.h"
#include "Networking/LatencyProbe.h"

DeckConnectionManager::DeckConnectionManager(int pPort, const std::string& pPluginUUID, const std::string& pRegisterEvent)
    : mPort(pPort), mPluginUUID(pPluginUUID), mRegisterEvent(pRegisterEvent)
{
}

void DeckConnectionManager::Attach(DeckPluginBase& pPlugin)
{
    mPlugin = &pPlugin;
    // Both links are plain pointers without ownership, so each object must live as long as the
    // other may still call it.
    pPlugin.mConnectionManager = this;
}

void DeckConnectionManager::Run()
{
    try
    {
        // The program writes nothing to the console, and the library would.
        mClient.clear_access_channels(websocketpp::log::alevel::all);
        mClient.clear_error_channels(websocketpp::log::elevel::all);

        mClient.init_asio();
        using namespace std::placeholders;
        // Set before get_connection, because websocketpp copies the client's handlers into a
        // connection when it creates it; one set later would not reach this connection.
        mClient.set_open_handler(std::bind(&DeckConnectionManager::OnOpen, this, _1));
        mClient.set_fail_handler(std::bind(&DeckConnectionManager::OnFail, this, _1));
        mClient.set_close_handler(std::bind(&DeckConnectionManager::OnClose, this, _1));
        mClient.set_message_handler(std::bind(&DeckConnectionManager::OnMessage, this, _1, _2));

        const std::string uri = "ws://127.0.0.1:" + std::to_string(mPort);
        websocketpp::lib::error_code error;
        Client::connection_ptr connection = mClient.get_connection(uri, error);
        if (error)
            return;
        {
            // The handle and the flag change together, so a command that sees the flag set also
            // has a handle to send to. The block ends before run(): holding the lock through the
            // loop would deadlock the first handler that sends a command.
            std::lock_guard<std::mutex> lock(mHandleLock);
            mConnectionHandle = connection->get_handle();
            mLoopRunning = true;
        }
        mClient.connect(connection);
        // Blocks until the loop has no work left, which is when the connection has ended or
        // failed.
        mClient.run();
    }
    catch (const std::exception&)
    {
    }
    // Reached after a normal end and after a caught exception alike, so that Send stops posting to
    // a loop that no longer runs.
    std::lock_guard<std::mutex> lock(mHandleLock);
    mLoopRunning = false;
}

void DeckConnectionManager::OnOpen(websocketpp::connection_hdl pHandle)
{
    nlohmann::json registration;
    registration["event"] = mRegisterEvent;
    registration["uuid"] = mPluginUUID;
    websocketpp::lib::error_code error;
    // Sent directly, not through Send, as this is already the loop's thread. Frames posted earlier
    // met a connection that was not open and were dropped, so the registration is the first frame
    // to go out.
    mClient.send(pHandle, registration.dump(), websocketpp::frame::opcode::text, error);
}

// Nothing to do on a failure or a close: the loop runs out of work and run() returns by itself.
void DeckConnectionManager::OnFail(websocketpp::connection_hdl)
{
}

void DeckConnectionManager::OnClose(websocketpp::connection_hdl)
{
}

void DeckConnectionManager::OnMessage(websocketpp::connection_hdl, Client::message_ptr pMessage)
{
    Quenstrel::Common::LatencyProbe::Stamp(Quenstrel::Common::LatencyProbe::hopFrameRead);
    if (pMessage->get_opcode() != websocketpp::frame::opcode::text)
        return;
    DispatchMessage(pMessage->get_payload());
}

void DeckConnectionManager::DispatchMessage(const std::string& pText)
{
    if (!mPlugin)
        return;
    // Everything a handler throws has to stop here. Leaving this function, it would unwind through
    // run() and end the connection for one bad message, and Run itself catches only
    // std::exception.
    try
    {
        nlohmann::json message;
        if (!ParseJsonFrame(pText, message))
            return;
        const std::string event = ReadJsonString(message, "event", "");
        const std::string context = ReadJsonString(message, "context", "");
        const std::string action = ReadJsonString(message, "action", "");
        const std::string device = ReadJsonString(message, "device", "");
        // Moved out, not copied: the message is not read again.
        nlohmann::json payload;
        TakeJsonObject(message, "payload", payload);

        DeckPluginBase& plugin = *mPlugin;
        // Event names are compared exactly and at most one branch runs; a name not listed, or an
        // empty one, is ignored.
        if (event == "keyDown")
            plugin.OnKeyDown(action, context, payload, device);
        else if (event == "keyUp")
            plugin.OnKeyUp(action, context, payload, device);
        else if (event == "touchTap")
            plugin.OnTouchTap(action, context, payload, device);
        else if (event == "dialRotate")
            plugin.OnDialRotate(action, context, payload, device);
        else if (event == "dialDown")
            plugin.OnDialDown(action, context, payload, device);
        else if (event == "dialUp")
            plugin.OnDialUp(action, context, payload, device);
        else if (event == "willAppear")
            plugin.OnWillAppear(action, context, payload, device);
        else if (event == "willDisappear")
            plugin.OnWillDisappear(action, context, payload, device);
        else if (event == "deviceDidConnect")
        {
            // This object sits beside "payload" in the message, so moving the payload out has left
            // it in place.
            nlohmann::json deviceInfo;
            TakeJsonObject(message, "deviceInfo", deviceInfo);
            plugin.OnDeviceDidConnect(device, deviceInfo);
        }
        else if (event == "deviceDidDisconnect")
            plugin.OnDeviceDidDisconnect(device);
        else if (event == "propertyInspectorDidAppear")
            plugin.OnPropertyInspectorDidAppear(action, context, device);
        else if (event == "propertyInspectorDidDisappear")
            plugin.OnPropertyInspectorDidDisappear(action, context, device);
        else if (event == "sendToPlugin")
            plugin.OnSendToPlugin(action, context, payload, device);
    }
    catch (...)
    {
    }
}

void DeckConnectionManager::SetImage(const std::string& pImage, const std::string& pContext, int pState)
{
    nlohmann::json message;
    message["context"] = pContext;
    message["event"] = "setImage";
    // The first access creates "payload" as null and the assignment to its "image" key turns it
    // into an object.
    message["payload"]["image"] = pImage;
    message["payload"]["state"] = pState;
    message["payload"]["target"] = 0;
    Send(message);
}

void DeckConnectionManager::SetSettings(const nlohmann::json& pSettings, const std::string& pContext)
{
    nlohmann::json message;
    message["context"] = pContext;
    message["event"] = "setSettings";
    // Passed on as given: a null value goes out as "payload":null.
    message["payload"] = pSettings;
    Send(message);
}

void DeckConnectionManager::SetState(int pState, const std::string& pContext)
{
    nlohmann::json message;
    message["context"] = pContext;
    message["event"] = "setState";
    message["payload"]["state"] = pState;
    Send(message);
}

void DeckConnectionManager::SetFeedback(const nlohmann::json& pPayload, const std::string& pContext)
{
    nlohmann::json message;
    message["context"] = pContext;
    message["event"] = "setFeedback";
    message["payload"] = pPayload;
    Send(message);
}

void DeckConnectionManager::SendToPropertyInspector(const std::string& pAction, const std::string& pContext,
                                                    const nlohmann::json& pPayload)
{
    nlohmann::json message;
    message["action"] = pAction;
    message["context"] = pContext;
    message["event"] = "sendToPropertyInspector";
    message["payload"] = pPayload;
    Send(message);
}

void DeckConnectionManager::Send(const nlohmann::json& pMessage)
{
    // Serialised before anything is locked: invalid UTF-8 throws to the caller from here.
    const std::string text = pMessage.dump();
    // Held across the post as well as the test, so that frames queue in the order callers get the
    // lock and Run cannot clear the flag between the two.
    std::lock_guard<std::mutex> lock(mHandleLock);
    if (!mLoopRunning)
        return;
    // Handed to the loop's thread, the only one that writes, so that the bytes not yet written
    // can be read there. An expired handle or a connection that is not open gives an error, and
    // the frame is dropped.
    asio::post(mClient.get_io_service(), [this, handle = mConnectionHandle, text] {
        websocketpp::lib::error_code error;
        mClient.send(handle, text, websocketpp::frame::opcode::text, error);
        if (error)
            return;
        Client::connection_ptr connection = mClient.get_con_from_hdl(handle, error);
        // The limit itself is still allowed: by default 67108864 unsent bytes pass and one more
        // closes the connection. Checking after each send is enough, since only a send makes the
        // backlog grow.
        if (!error && connection && connection->get_buffered_amount() > mMaxUnsentBytes)
            connection->close(websocketpp::close::status::policy_violation, "", error);
    });
}
