// What a question is about: the twelve intents and the rule classifier
// (`classifyIntent`), the device it concerns (`selectDevice`), and the model
// agents with `resolveIntent` (rules first, the intent agent when a model
// with a key and an address is configured, else the fallback).
export * from "./rules";
export * from "./devices";
export * from "./agents";
