// The single run's questions and messages on a terminal: messages go to
// standard error as "Caption: text"; the output name and the overwrite
// questions are answered on standard input, which need not be a terminal.
//
//   StartQuestions(options.quiet);
//   return RunConverter(source, runOptions);  // calls ShowMessage, AskOutputPath, ...
#pragma once

// Remembers the folder that relative answers are taken from: the current one.
void StartQuestions();
