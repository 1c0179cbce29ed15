      *> Releases an entry point from COBOL, by CANCEL and by
      *> oahoa_release_cobol, between a get first and a get next: a
      *> released entry point starts afresh, with no current record.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CANCELS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD.
          05 WS-KEY      PIC X(42).
          05 WS-REST     PIC X(87).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4) VALUE "0000".
       01 WS-OPEN-MODE   PIC X(3) VALUE "000".
       01 WS-ENTRY-NAME  PIC X(8).
       01 WS-ANSWER      PIC -9.
       PROCEDURE DIVISION.
           MOVE SPACES TO WS-RECORD
           MOVE "KEY-1" TO WS-KEY
           MOVE "00002" TO WS-OPERATION
           PERFORM CALL-ENTRY
           MOVE "KEY-2" TO WS-KEY
           MOVE "00002" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "INSERTED:" WS-STATUS
      *>   Kept: the get next finds the second record.
           PERFORM GET-FIRST
           MOVE "00006" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "KEPT:" WS-STATUS ":" WS-KEY
      *>   The application's CANCEL of the entry point's name.
           PERFORM GET-FIRST
           CANCEL "OAHOA06"
           MOVE "00006" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "CANCELLED:" WS-STATUS
      *>   The library's own release, with a space-padded name.
           PERFORM GET-FIRST
           MOVE "OAHOA06" TO WS-ENTRY-NAME
           CALL "oahoa_release_cobol" USING BY REFERENCE WS-ENTRY-NAME
           MOVE RETURN-CODE TO WS-ANSWER
           DISPLAY "RELEASE:" WS-ANSWER
           MOVE "00006" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "RELEASED:" WS-STATUS
           MOVE "OAHOAXX" TO WS-ENTRY-NAME
           CALL "oahoa_release_cobol" USING BY REFERENCE WS-ENTRY-NAME
           MOVE RETURN-CODE TO WS-ANSWER
           DISPLAY "UNKNOWN:" WS-ANSWER
           MOVE 0 TO RETURN-CODE
           STOP RUN.
       GET-FIRST.
           MOVE "00012" TO WS-OPERATION
           PERFORM CALL-ENTRY
           DISPLAY "FIRST:" WS-STATUS ":" WS-KEY.
       CALL-ENTRY.
           MOVE "0000" TO WS-KEY-NUMBER
           MOVE "000" TO WS-OPEN-MODE
           CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE.
