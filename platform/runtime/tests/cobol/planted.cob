      *> A module left in the directory a job runs in, under the name of a
      *> service program: it must never be loaded, let alone run.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SCONA02.
       PROCEDURE DIVISION.
           DISPLAY "PLANTED MODULE RAN"
           GOBACK.
