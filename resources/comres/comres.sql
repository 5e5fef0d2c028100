-- The schema of the common-resource database (TLComResDB.qcr) beyond the tables it shares
-- with the docbases: TB_SYSCONF, TB_BLOB, TB_DBSMRY, TB_GARBAGE, TB_ALTVER and TB_TEMP are
-- created first by the template generator from resources/schema/docbase.sql, with their
-- indexes and triggers, exactly as a docbase has them.
--
-- Declared types follow docbase.sql: the statement layer reads value types from them.

------------------------------------------------------------------------------------------
-- Tables
------------------------------------------------------------------------------------------

-- One row per UI text. FN_TMID is the text's id in resources/uitexts/catalogue.tsv (a
-- negative id for a text without one); FC_FULLNAME is the declaring unit, "_" and the
-- text's name; FC_REFNAME names another text whose translations this one uses.
CREATE TABLE TB_TEXTMETA (
  FN_TMID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  FC_FULLNAME TEXT(512) NOT NULL,
  FN_ORIGID INTEGER,
  FF_SIBORD REAL_ORDER,
  FC_REFNAME TEXT(512),
  FC_ENTEXT TEXT(512),
  FC_CNTEXT TEXT(512),
  FC_REMARK TEXT(512),
  FN_TAG INT_TAG,
  FC_STRTAG TEXT_RMK(512)
);

-- The translations: one text per language and UI text.
CREATE TABLE TB_TEXTREPO (
  FN_TEXTID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  FN_LCID INT_REFID NOT NULL,
  FN_TMID INT_REFID NOT NULL,
  FC_TEXT TEXT(512)
);

-- The languages, by Windows locale id.
CREATE TABLE TB_TRANSLATION (
  FN_LCID INTEGER NOT NULL PRIMARY KEY,
  FC_LANGNAME TEXT_SN(32) NOT NULL,
  FC_ENLANGNAME TEXT_SN(32) NOT NULL,
  FC_RVALANGNAME TEXT_SN(32),
  FN_CHARSET INT_REFID NOT NULL,
  FC_AUTHOR TEXT_SN(32),
  FC_AUTHMAIL TEXT_SN(32),
  FC_AUTHWEB TEXT_SN(32),
  FC_REMARK TEXT(512),
  FN_TAG INT_TAG,
  FN_ALTVER INT_ALTVER,
  FD_CREATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP,
  FD_UPDATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP
);

-- The pinyin initials of the 3500 common Chinese characters: the code point and the code
-- of the lower-case letter "a" to "z" (97 to 122) its reading begins with.
CREATE TABLE TB_INIT3500 (
  FN_CHARCODE INTEGER NOT NULL PRIMARY KEY,
  FN_INITIAL INTEGER
);

------------------------------------------------------------------------------------------
-- Indexes
------------------------------------------------------------------------------------------

CREATE UNIQUE INDEX IX_TEXTMETA_FULLNAME ON TB_TEXTMETA (FC_FULLNAME);
CREATE UNIQUE INDEX IX_TEXTREPO_LCID_TMID ON TB_TEXTREPO (FN_LCID, FN_TMID);

------------------------------------------------------------------------------------------
-- Views
------------------------------------------------------------------------------------------

-- The UI texts of the selected language ("USR.CurTrans"): a text that refers to another
-- takes that one's translation (none when no text has the name it refers to); texts
-- without a translation in the language are left out.
CREATE VIEW VW_CURRTEXT AS
SELECT m.FN_TMID,
       m.FC_FULLNAME,
       r.FC_TEXT,
       m.FN_ORIGID,
       m.FF_SIBORD,
       CASE WHEN m.FC_REFNAME > '' THEN f.FN_TMID ELSE m.FN_TMID END AS FN_REALTMID,
       m.FC_REMARK
  FROM TB_TEXTMETA m
  LEFT JOIN TB_TEXTMETA f ON m.FC_REFNAME > '' AND f.FC_FULLNAME = m.FC_REFNAME
  JOIN TB_TEXTREPO r
    ON r.FN_TMID = CASE WHEN m.FC_REFNAME > '' THEN f.FN_TMID ELSE m.FN_TMID END
   AND r.FN_LCID = (SELECT CAST(c.FC_VALUE AS INTEGER) FROM TB_SYSCONF c WHERE c.FC_NAME = 'USR.CurTrans');

------------------------------------------------------------------------------------------
-- Triggers
------------------------------------------------------------------------------------------

CREATE TRIGGER TR_TRANSLATION_UPT AFTER UPDATE ON TB_TRANSLATION FOR EACH ROW
  WHEN new.FN_ALTVER = old.FN_ALTVER
BEGIN
  INSERT INTO TB_ALTVER (FC_OWNER, FC_REMARK) VALUES ('TB_TRANSLATION.' || new.FN_LCID, 'U');
  UPDATE TB_TRANSLATION SET FN_ALTVER = last_insert_rowid(), FD_UPDATION = CURRENT_TIMESTAMP
   WHERE FN_LCID = new.FN_LCID;
END;
