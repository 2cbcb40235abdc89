/*
 * Defines the plugin base's virtual destructor out of line.
 */
#include "DeckPluginBase.h"

DeckPluginBase::~DeckPluginBase() = default;
