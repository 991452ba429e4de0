// The message, question, input and login dialogs (modal and asynchronous),
// show_error / show_info / load_info, and the open and save file dialogs.
#pragma once

// show_message, show_question, get_string, get_integer, show_message_async,
// show_question_async, get_string_async, get_integer_async,
// get_login_async, show_error, show_info, load_info, get_open_filename,
// get_open_filename_ext, get_save_filename, get_save_filename_ext.
void Dialog_RegisterBuiltins();
// Forgets the asynchronous dialogs still waiting (their requests belong to
// the async queue).
void Dialog_ResetQueue();
